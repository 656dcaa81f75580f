#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/store/UndecryptableText.h"

#include "evidence/JsonDigest.h"
#include "next/store/NativeOwnerRead.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace StoreTest;
using namespace AnalysisTest;
using KestrilonNext::Store;
namespace OwnerRead = KestrilonNext::NativeOwnerRead;

namespace {

const QString noErrorNativeOwnerRead = QStringLiteral("<no error>");
const QString unavailableNativeOwnerRead = QStringLiteral("Native owner read is unavailable or changed");
const QString actor = QStringLiteral("Reviewer R");

struct FrozenNativeOwnerRead
{
    Scene scene;
    QString snapshotId;
    QString digest;
};

FrozenNativeOwnerRead frozenExamNativeOwnerRead(Store &store, int questions = 3)
{
    FrozenNativeOwnerRead frozen;
    frozen.scene = makeScene(store);
    frozen.snapshotId = PlanTest::freezeManual(store, frozen.scene, questions);
    frozen.digest = store.queryRow("SELECT digest FROM snapshots WHERE id=?", {frozen.snapshotId}).value(0).toString();
    return frozen;
}

QString runProgramNativeOwnerRead(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Every owner operation once, over the given store and exam, for the "fails alike" checks.
QList<QPair<QString, std::function<void()>>> everyRead(Store &store, const FrozenNativeOwnerRead &frozen, const QString &analysisId)
{
    const QStringList ids = questionIds(store, frozen.scene.examId);
    return {
        {"acquire", [&store] { OwnerRead::acquire(store); }},
        {"requireOwnerToken", [&store] { OwnerRead::requireOwnerToken(store); }},
        {"readExam", [&store, frozen] { OwnerRead::readExam(store, OwnerRead::OwnerToken(store.aliveFlag()), frozen.scene.examId); }},
        {"readAnalysis", [&store, frozen, analysisId] { OwnerRead::readAnalysis(store, frozen.scene.examId, analysisId); }},
        {"readFrozenSnapshot",
         [&store, frozen] { OwnerRead::readFrozenSnapshot(store, frozen.scene.examId, frozen.snapshotId, frozen.digest); }},
        {"readExamWithDatabase", [&store, frozen] { OwnerRead::readExamWithDatabase(store, frozen.scene.examId); }},
        {"readQuestionWordings", [&store, frozen, ids] { OwnerRead::readQuestionWordings(store, frozen.scene.examId, ids); }},
        {"recordedReviewExamBinding", [&store, frozen] { OwnerRead::recordedReviewExamBinding(store, frozen.scene.examId, actor); }},
    };
}

}

class tst_NativeOwnerRead : public QObject
{
    Q_OBJECT

private slots:
    void readsOfAnOpenStore()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        int guardCalls = 0;
        auto store = openStore(db, [&] { ++guardCalls; });
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        const QJsonObject analysis = importedAnalysis(*store, frozen.scene.examId, folders.path("recording.json"));
        const QString analysisId = store->saveAnalysis(frozen.scene.examId, analysis);
        const QString before = sqlite(db, "SELECT COUNT(*) FROM audit") + fileSha256(db);

        const OwnerRead::OwnerToken token = OwnerRead::acquire(*store);
        QVERIFY(token.isLive());
        const QJsonObject exam = OwnerRead::readExam(*store, token, frozen.scene.examId);
        QCOMPARE(exam.value("id").toString(), frozen.scene.examId);
        QCOMPARE(exam.value("state").toString(), QStringLiteral("ready"));
        QCOMPARE(exam.value("revision").toInt(), int(revisionOf(*store, frozen.scene.examId)));
        QCOMPARE(exam.value("case_id").toString(), frozen.scene.caseId);
        QCOMPARE(exam.value("person_id").toString(), frozen.scene.personId);
        QCOMPARE(exam.value("title").toString(), QStringLiteral("Development exam"));

        const OwnerRead::OwnerAnalysisRead read = OwnerRead::readAnalysis(*store, frozen.scene.examId, analysisId);
        QCOMPARE(read.payloadDigest, jsonDigest(analysis));
        QCOMPARE(read.analysis.value("id").toString(), analysisId);

        const QJsonObject snapshot = OwnerRead::readFrozenSnapshot(*store, frozen.scene.examId, frozen.snapshotId, frozen.digest);
        QCOMPARE(jsonDigest(snapshot), frozen.digest);
        QCOMPARE(snapshot, store->readFrozenSnapshot(frozen.scene.examId, frozen.snapshotId, frozen.digest));

        const OwnerRead::OwnerExamRead withDatabase = OwnerRead::readExamWithDatabase(*store, frozen.scene.examId);
        QCOMPARE(withDatabase.databaseName, QFileInfo(db).canonicalFilePath());
        QCOMPARE(withDatabase.exam, exam);

        const QStringList ids = questionIds(*store, frozen.scene.examId);
        const QJsonArray wordings = OwnerRead::readQuestionWordings(*store, frozen.scene.examId, {ids.at(2), ids.at(0), ids.at(2)});
        QCOMPARE(wordings.size(), 3);
        QCOMPARE(wordings.at(0).toObject(), (QJsonObject{{"id", ids.at(2)}, {"exam_id", frozen.scene.examId},
                                                         {"text", "Did you take van 3?"}, {"type", "relevant"}}));
        QCOMPARE(wordings.at(2), wordings.at(0));

        // The guard runs when a token is taken, never per statement.
        const int calls = guardCalls;
        OwnerRead::readExam(*store, token, frozen.scene.examId);
        OwnerRead::verify(*store, token);
        QCOMPARE(guardCalls, calls);
        OwnerRead::readExamWithDatabase(*store, frozen.scene.examId);
        QCOMPARE(guardCalls, calls + 1);
        // Reads change nothing.
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM audit") + fileSha256(db), before);
    }

    void guardErrorsPassThrough()
    {
        Folders folders;
        bool refuse = false;
        auto store = openStore(folders.path("case.ksnext"), [&] {
            if (refuse)
                throw KestrilonNext::Error(QStringLiteral("Original account sign-in required"));
        });
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        refuse = true;
        QCOMPARE(messageOf([&] { OwnerRead::readExamWithDatabase(*store, frozen.scene.examId); }),
                 QStringLiteral("Original account sign-in required"));
        // The token without names never runs the guard.
        QCOMPARE(messageOf([&] { OwnerRead::requireOwnerToken(*store); }), noErrorNativeOwnerRead);
    }

    void failuresAreOneMessage()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        const QString other = QStringLiteral("5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
        const Scene otherScene = makeScene(*store);
        const QString otherQuestion = store->addManualQuestion(otherScene.examId, manualQuestion());
        const QStringList ids = questionIds(*store, frozen.scene.examId);
        QStringList thousand;
        for (int i = 0; i < 1000; ++i)
            thousand.append(ids.at(i % ids.size()));
        const OwnerRead::OwnerToken token = OwnerRead::acquire(*store);
        const QString examId = frozen.scene.examId;

        QCOMPARE(messageOf([&] { OwnerRead::readExam(*store, token, other); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readAnalysis(*store, examId, other); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readExamWithDatabase(*store, other); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readFrozenSnapshot(*store, examId, frozen.snapshotId, frozen.digest.toUpper()); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readFrozenSnapshot(*store, examId, frozen.snapshotId, frozen.digest.left(63)); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readFrozenSnapshot(*store, examId, frozen.snapshotId, QString(64, 'a')); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readFrozenSnapshot(*store, examId, " ", frozen.digest); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readFrozenSnapshot(*store, QString(257, 'e'), frozen.snapshotId, frozen.digest); }), unavailableNativeOwnerRead);
        // 256 characters pass the input check; no such exam then fails the read.
        QCOMPARE(messageOf([&] { OwnerRead::readFrozenSnapshot(*store, QString(256, 'e'), frozen.snapshotId, frozen.digest); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readFrozenSnapshot(*store, otherScene.examId, frozen.snapshotId, frozen.digest); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readQuestionWordings(*store, examId, {}); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readQuestionWordings(*store, examId, thousand); }), noErrorNativeOwnerRead);
        thousand.append(ids.first());
        QCOMPARE(messageOf([&] { OwnerRead::readQuestionWordings(*store, examId, thousand); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readQuestionWordings(*store, examId, {ids.first(), otherQuestion}); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readQuestionWordings(*store, examId, {other}); }), unavailableNativeOwnerRead);
    }

    void snapshotPayloadBounds()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        // Stored as text instead of a blob: reads as NULL.
        QCOMPARE(sqliteInput(db, QStringLiteral("UPDATE snapshots SET payload=CAST(payload AS TEXT) WHERE id='%1';\nSELECT typeof(payload) FROM snapshots;\n")
                                     .arg(frozen.snapshotId).toUtf8()),
                 QStringLiteral("text"));
        QCOMPARE(messageOf([&] { OwnerRead::readFrozenSnapshot(*store, frozen.scene.examId, frozen.snapshotId, frozen.digest); }),
                 unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor); }), unavailableNativeOwnerRead);
        // Larger than 16 MiB.
        QCOMPARE(sqliteInput(db, QStringLiteral("UPDATE snapshots SET payload=zeroblob(16777217) WHERE id='%1';\nSELECT changes();\n")
                                     .arg(frozen.snapshotId).toUtf8()),
                 QStringLiteral("1"));
        QCOMPARE(messageOf([&] { OwnerRead::readFrozenSnapshot(*store, frozen.scene.examId, frozen.snapshotId, frozen.digest); }),
                 unavailableNativeOwnerRead);
    }

    void undecryptablePayloads()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        const QString analysisId = store->saveAnalysis(frozen.scene.examId,
                                                       importedAnalysis(*store, frozen.scene.examId, folders.path("r.json")));
        QVERIFY(flipPayloadByte(db, "analyses", analysisId));
        const QString decrypt = keyDoesNotOpenText();
        QCOMPARE(messageOf([&] { OwnerRead::readAnalysis(*store, frozen.scene.examId, analysisId); }), decrypt);
        QVERIFY(flipPayloadByte(db, "exams", frozen.scene.examId));
        QCOMPARE(messageOf([&] { OwnerRead::readExamWithDatabase(*store, frozen.scene.examId); }), decrypt);
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor); }), decrypt);
        // The binding's transaction was rolled back: the file can be written again.
        QCOMPARE(messageOf([&] { store->createCase(caseRecord("After the failure")); }), noErrorNativeOwnerRead);
    }

    void workerThreadIsRefused()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        const QString analysisId = store->saveAnalysis(frozen.scene.examId,
                                                       importedAnalysis(*store, frozen.scene.examId, folders.path("r.json")));
        QStringList failures;
        for (const auto &read : everyRead(*store, frozen, analysisId)) {
            QCOMPARE(messageOf(read.second), noErrorNativeOwnerRead);
            QString message;
            std::thread worker([&] { message = messageOf(read.second); });
            worker.join();
            if (message != unavailableNativeOwnerRead)
                failures.append(read.first + ": " + message);
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
        QString guiCheck;
        std::thread worker([&] { guiCheck = messageOf([] { OwnerRead::requireGuiThread(); }); });
        worker.join();
        QCOMPARE(guiCheck, unavailableNativeOwnerRead);
    }

    void destroyedStore()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        const OwnerRead::OwnerToken token = OwnerRead::acquire(*store);
        const OwnerRead::OwnerToken copy = token;
        const std::weak_ptr<std::atomic<bool>> flag = store->aliveFlag();
        store.reset();
        // The flag lives on in the tokens and reads false; the Store is never touched again.
        QVERIFY(!flag.expired());
        QVERIFY(!copy.isLive());
        Store *gone = reinterpret_cast<Store *>(0x10);
        QCOMPARE(messageOf([&] { OwnerRead::verify(*gone, token); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::readExam(*gone, copy, frozen.scene.examId); }), unavailableNativeOwnerRead);
    }

    void unopenedStore()
    {
        Folders folders;
        Store store;
        QCOMPARE(messageOf([&] { OwnerRead::acquire(store); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::requireOwnerToken(store); }), unavailableNativeOwnerRead);
    }

    void guardThatDestroysTheStore()
    {
        Folders folders;
        std::unique_ptr<Store> store;
        bool armed = false;
        store = openStore(folders.path("case.ksnext"), [&] {
            if (armed) {
                armed = false;
                store.reset();
            }
        });
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        armed = true;
        Store *raw = store.get();
        QCOMPARE(messageOf([&] { OwnerRead::readExamWithDatabase(*raw, frozen.scene.examId); }), unavailableNativeOwnerRead);
        QVERIFY(!store);
    }

    void bindingOfTheNewestSnapshot()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        const QString before = sqlite(db, "SELECT COUNT(*) FROM audit");
        const QJsonObject binding = OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor);
        QCOMPARE(binding.size(), 9);
        QCOMPARE(binding.value("contract").toString(), QStringLiteral("recorded-review-exam-binding-1"));
        QCOMPARE(binding.value("source_database").toString(), runProgramNativeOwnerRead("realpath", {db}));
        QCOMPARE(binding.value("exam_id").toString(), frozen.scene.examId);
        QCOMPARE(binding.value("person_id").toString(), frozen.scene.personId);
        QCOMPARE(binding.value("case_id").toString(), frozen.scene.caseId);
        QCOMPARE(binding.value("snapshot_id").toString(), frozen.snapshotId);
        QCOMPARE(binding.value("snapshot_digest").toString(),
                 sqlite(db, QStringLiteral("SELECT digest FROM snapshots WHERE exam_id='%1' ORDER BY rowid DESC LIMIT 1")
                                .arg(frozen.scene.examId)));
        QCOMPARE(binding.value("actor").toString(), actor);
        const QJsonArray questions = binding.value("questions").toArray();
        QCOMPARE(questions.size(), 3);
        const QStringList ids = questionIds(*store, frozen.scene.examId);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(questions.at(i).toObject(), (QJsonObject{{"id", ids.at(i)}, {"text", QStringLiteral("Did you take van %1?").arg(i + 1)},
                                                              {"type", "relevant"}}));
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM audit"), before);

        // A new assertion sends the exam back to draft; frozen again, it has two snapshot rows
        // and binds to the newer one.
        store->addAssertion(frozen.scene.caseId, frozen.scene.sourceId, assertion());
        QCOMPARE(stateOf(*store, frozen.scene.examId), QStringLiteral("draft"));
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor); }), unavailableNativeOwnerRead);
        PlanTest::approveAll(*store, frozen.scene.examId);
        PlanTest::confirmPreparation(*store, frozen.scene.examId);
        const QString second = store->freezeExam(frozen.scene.examId, PlanTest::examiner);
        QCOMPARE(sqlite(db, QStringLiteral("SELECT COUNT(*) FROM snapshots WHERE exam_id='%1'").arg(frozen.scene.examId)),
                 QStringLiteral("2"));
        const QJsonObject again = OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor);
        QCOMPARE(again.value("snapshot_id").toString(), second);
        QCOMPARE(again.value("snapshot_digest").toString(),
                 sqlite(db, QStringLiteral("SELECT digest FROM snapshots WHERE exam_id='%1' ORDER BY rowid DESC LIMIT 1")
                                .arg(frozen.scene.examId)));
    }

    void bindingStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("accepted");
        for (const char *state : {"ready", "completed", "aborted"})
            QTest::newRow(state) << QString::fromLatin1(state) << true;
        for (const char *state : {"draft", "rehearsal", "paused", "recovery_required"})
            QTest::newRow(state) << QString::fromLatin1(state) << false;
    }

    void bindingStates()
    {
        QFETCH(QString, state);
        QFETCH(bool, accepted);
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        forceState(*store, frozen.scene.examId, state);
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor); }),
                 accepted ? noErrorNativeOwnerRead : unavailableNativeOwnerRead);
    }

    void bindingInputs()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, " "); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, QString(257, 'a')); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, QString(256, 'a')); }), noErrorNativeOwnerRead);
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, QString(), actor); }), unavailableNativeOwnerRead);
    }

    void bindingOfAChangedSnapshot()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        // The stored digest no longer matches the payload.
        QCOMPARE(sqlite(db, QStringLiteral("UPDATE snapshots SET digest='%1' WHERE id='%2'; SELECT changes();")
                                .arg(QString(64, 'c'), frozen.snapshotId)),
                 QStringLiteral("1"));
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor); }), unavailableNativeOwnerRead);
    }

    void bindingRefusedByTheReviewRules()
    {
        // A snapshot payload sealed with an empty question list: digest and mode hold, the
        // review rules refuse it, and the transaction is rolled back.
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        QJsonObject snapshot = store->readFrozenSnapshot(frozen.scene.examId, frozen.snapshotId, frozen.digest);
        snapshot.insert("questions", QJsonArray());
        {
            KestrilonNext::StoreTransaction transaction(*store);
            store->execute("UPDATE snapshots SET payload=?, digest=? WHERE id=?",
                           {store->protectPayload(snapshot), jsonDigest(snapshot), frozen.snapshotId});
            transaction.commit();
        }
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor); }),
                 QStringLiteral("recorded_review_question_bound"));
        QCOMPARE(messageOf([&] { store->createCase(caseRecord("Written after")); }), noErrorNativeOwnerRead);

        snapshot.insert("mode", "professional");
        {
            KestrilonNext::StoreTransaction transaction(*store);
            store->execute("UPDATE snapshots SET payload=?, digest=? WHERE id=?",
                           {store->protectPayload(snapshot), jsonDigest(snapshot), frozen.snapshotId});
            transaction.commit();
        }
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor); }), unavailableNativeOwnerRead);
    }

    void bindingOfAReplacedFile_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("folder") << "folder";
        QTest::newRow("removed") << "removed";
    }

    void bindingOfAReplacedFile()
    {
        QFETCH(QString, replacement);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const FrozenNativeOwnerRead frozen = frozenExamNativeOwnerRead(*store);
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor); }), noErrorNativeOwnerRead);
        QVERIFY(QFile::rename(db, db + ".moved"));
        if (replacement == QLatin1String("link"))
            QVERIFY(QFile::link(db + ".moved", db));
        else if (replacement == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(db));
        QCOMPARE(messageOf([&] { OwnerRead::recordedReviewExamBinding(*store, frozen.scene.examId, actor); }), unavailableNativeOwnerRead);
    }

    void plainDiskFile()
    {
        Folders folders;
        const QString file = folders.path("plain.bin");
        QVERIFY(RecordingTest::writeBytes(file, "x"));
        QVERIFY(QFile::link(file, folders.path("link.bin")));
        QCOMPARE(messageOf([&] { KestrilonNext::requirePlainDiskFile(file); }), noErrorNativeOwnerRead);
        QCOMPARE(messageOf([&] { KestrilonNext::requirePlainDiskFile(folders.path("link.bin")); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { KestrilonNext::requirePlainDiskFile(folders.path("data")); }), unavailableNativeOwnerRead);
        QCOMPARE(messageOf([&] { KestrilonNext::requirePlainDiskFile(folders.path("missing")); }), unavailableNativeOwnerRead);

        // Holding and releasing the check's descriptor leaves a lock held elsewhere in this
        // process on the same file in place (as SQLite's are).
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(fd, F_SETLK, &lock), 0);
        {
            KestrilonNext::PlainDiskFile held = KestrilonNext::requirePlainDiskFile(file);
            QVERIFY(held.descriptor() >= 0);
        }
        QProcess probe;
        probe.start("/usr/bin/python3", {"-c", "import fcntl,sys\nf=open(sys.argv[1],'r+b')\ntry:\n fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB)\n print('free')\nexcept OSError:\n print('held')",
                                file});
        probe.waitForFinished(-1);
        QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), QStringLiteral("held"));
        ::close(fd);
    }

    void readOnlyProjectionPolicy()
    {
        bool consulted = false;
        const KestrilonNext::StoreOfficePolicy policy = KestrilonNext::readOnlyProjectionPolicy(consulted);
        QVERIFY(!consulted);
        QCOMPARE(messageOf([&] { policy("save_opinion", "exam"); }),
                 QStringLiteral("Policy-gated actions are unavailable in a read-only projection"));
        QVERIFY(consulted);
        consulted = false;
        try {
            policy(QString(), QString());
        } catch (...) {
        }
        QVERIFY(consulted);
    }
};

QTEST_GUILESS_MAIN(tst_NativeOwnerRead)
#include "tst_NativeOwnerRead.moc"

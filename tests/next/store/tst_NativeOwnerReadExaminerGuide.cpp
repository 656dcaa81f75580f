// The examiner guide read over an isolated read-only reopening of the owner's database: what it
// refuses, what it passes on, and that the owner and its file are left as they were.
#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/OfficeTestSupport.h"

#include "next/review/store/ExaminerGuideProjection.h"
#include "next/store/NativeOwnerRead.h"

#include <QFile>
#include <QThread>

#include <functional>

using namespace StoreTest;
using KestrilonNext::NativeOwnerRead::readExaminerGuide;

namespace {

const QString unavailableNativeOwnerReadExaminerGuide = QStringLiteral("Native owner read is unavailable or changed");
const QString noErrorNativeOwnerReadExaminerGuide = QStringLiteral("<no error>");

// The owner's side of a read: a writable database file, the Store that has it open, and one exam
// with a manual question. Member order matters: path is computed from folders, and store comes
// after host and guardHook, so it is destroyed before what its callbacks use.
struct Owner
{
    Folders folders;
    QString path = folders.path(QStringLiteral("case.ksnext"));
    OfficeTest::Host host;
    std::function<void()> guardHook;
    std::unique_ptr<Store> store;
    Scene scene;

    explicit Owner(bool withPolicy = false)
    {
        // The guard looks at guardHook on every call, so it does nothing while the scene is built
        // and a test can switch refusal on later. The lambda holds this, so an Owner has to stay
        // at the address where it was made.
        store = std::make_unique<Store>([this] {
            if (guardHook)
                guardHook();
        }, withPolicy ? host.policy() : KestrilonNext::StoreOfficePolicy());
        store->open(path, false);
        scene = makeScene(*store);
        store->addManualQuestion(scene.examId, manualQuestion());
    }
    QJsonObject read(const QString &analysisId = QString()) { return readExaminerGuide(*store, scene.examId, analysisId); }
};

}

class tst_NativeOwnerReadExaminerGuide : public QObject
{
    Q_OBJECT

private slots:
    void sameGuideAsTheOwnerWouldBuild()
    {
        Owner owner(true);
        // Taken after the scene is written and before the read, so an equal hash below means that
        // the read changed no byte of the file.
        const QByteArray digest = fileSha256(owner.path);
        const QJsonObject guide = owner.read();
        // The same projection run directly on the owner's Store is the reference, so the expected
        // guide need not be spelled out by hand.
        QCOMPARE(guide, KestrilonNext::buildExaminerGuideProjection(*owner.store, owner.scene.examId, QString()));
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("review_exact_question"));
        // The isolated Store's refusing policy was never reached, nor the owner's.
        QVERIFY(owner.host.calls.isEmpty());
        QCOMPARE(fileSha256(owner.path), digest);
        QVERIFY(!QFile::exists(owner.path + "-journal"));
        // The read transaction ended with the call: the owner writes at once.
        QCOMPARE(messageOf([&] { owner.store->addManualQuestion(owner.scene.examId, manualQuestion("Second?")); }),
                 noErrorNativeOwnerReadExaminerGuide);
    }

    // What the owner has not committed is not guidance.
    void uncommittedOwnerWorkIsNotSeen()
    {
        Owner owner;
        // With the question reviewed, the guide moves on from review_exact_question, as seen in
        // the test above, to perform_preparation_step.
        PlanTest::reviewBoth(*owner.store, AnalysisTest::questionIds(*owner.store, owner.scene.examId).first());
        const QJsonObject committed = owner.read();
        QCOMPARE(committed.value("action_code").toString(), QStringLiteral("perform_preparation_step"));
        // BEGIN IMMEDIATE takes SQLite's write lock but still lets other connections read the last
        // committed state. The UPDATE stays pending in the owner's connection: a read through that
        // connection would see 'rehearsal', while the isolated one must return the committed
        // guide.
        owner.store->execute(QStringLiteral("BEGIN IMMEDIATE"));
        owner.store->execute(QStringLiteral("UPDATE exams SET state='rehearsal' WHERE id=?"), {owner.scene.examId});
        QCOMPARE(owner.read(), committed);
        owner.store->execute(QStringLiteral("ROLLBACK"));
        QCOMPARE(owner.read(), committed);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // The control row: without it, a fixture refused for some unrelated reason would let the
        // rows with the general message pass. Only the guard's own text and the analysis mismatch
        // come through in their own words.
        QTest::newRow("unchanged") << "" << noErrorNativeOwnerReadExaminerGuide;
        QTest::newRow("unknown exam") << "exam" << unavailableNativeOwnerReadExaminerGuide;
        QTest::newRow("database renamed away") << "renamed" << unavailableNativeOwnerReadExaminerGuide;
        QTest::newRow("database replaced by a link") << "link" << unavailableNativeOwnerReadExaminerGuide;
        QTest::newRow("application id changed") << "app id" << unavailableNativeOwnerReadExaminerGuide;
        QTest::newRow("schema version 6") << "schema 6" << unavailableNativeOwnerReadExaminerGuide;
        QTest::newRow("schema version 1") << "schema 1" << unavailableNativeOwnerReadExaminerGuide;
        QTest::newRow("from a worker thread") << "thread" << unavailableNativeOwnerReadExaminerGuide;
        QTest::newRow("owner not open") << "closed" << unavailableNativeOwnerReadExaminerGuide;
        QTest::newRow("access refused") << "guard" << "Sign in again";
        QTest::newRow("analysis of another exam") << "analysis" << "Selected analysis does not belong to this exam";
    }
    void refusals()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Owner owner;
        QString examId = owner.scene.examId;
        QString analysisId;
        std::unique_ptr<Store> closed;
        if (change == "exam")
            examId = QStringLiteral("0123456789abcdef0123456789abcdef");
        else if (change == "renamed")
            QVERIFY(QFile::rename(owner.path, owner.path + ".moved"));
        else if (change == "link") {
            // The link leads to the same valid database, so the contents give no reason to refuse;
            // being reached through a link is enough.
            QVERIFY(QFile::rename(owner.path, owner.path + ".moved"));
            QVERIFY(QFile::link(owner.path + ".moved", owner.path));
        } else if (change == "app id")
            QCOMPARE(sqlite(owner.path, "PRAGMA application_id=1; PRAGMA application_id;"), QStringLiteral("1"));
        else if (change == "schema 6")
            sqlite(owner.path, "UPDATE metadata SET value='6' WHERE key='schema_version'");
        else if (change == "schema 1")
            sqlite(owner.path, "UPDATE metadata SET value='1' WHERE key='schema_version'");
        else if (change == "guard")
            owner.guardHook = [] { throw KestrilonNext::Error(QStringLiteral("Sign in again")); };
        else if (change == "analysis") {
            // The second exam shares case and person with the first, so the exam is all that
            // differs. Its analysis is really saved, which makes the refusal about belonging and
            // not about an unknown record.
            const QString other = owner.store->createExam(owner.scene.caseId, owner.scene.personId, QJsonObject{{"title", "B"}});
            owner.store->addManualQuestion(other, manualQuestion());
            analysisId = owner.store->saveAnalysis(
                other, AnalysisTest::importedAnalysis(*owner.store, other, owner.folders.path("recording.json")));
        } else if (change == "closed")
            closed = std::make_unique<Store>();

        QString failure;
        if (change == "thread") {
            // The worker only collects the message; comparing is left to the test's own thread.
            // failure is captured by reference and read once wait() has returned true, so the two
            // threads do not touch it at the same time.
            QThread *worker = QThread::create([&] { failure = messageOf([&] { readExaminerGuide(*owner.store, examId, analysisId); }); });
            worker->start();
            QVERIFY(worker->wait(30000));
            delete worker;
        } else {
            // In the closed case the exam id is real, but the Store passed in was never opened.
            Store &store = closed ? *closed : *owner.store;
            failure = messageOf([&] { readExaminerGuide(store, examId, analysisId); });
        }
        QCOMPARE(failure, message);
    }
};

QTEST_GUILESS_MAIN(tst_NativeOwnerReadExaminerGuide)
#include "tst_NativeOwnerReadExaminerGuide.moc"

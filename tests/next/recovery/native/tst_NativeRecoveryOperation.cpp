/*
 * Checks the hand-over between a recovery worker and the thread that watches it. A process-wide
 * reservation admits one operation at a time and lives as long as something still refers to it.
 * The worker asks for the owner's authorization and blocks until the other thread answers or
 * cancels, and its outcome is stored as a JSON result that may be read once finished() is true.
 * The tests play the watching thread themselves and start real threads where timing matters.
 */
#include "NativeRecoveryTestSupport.h"

#include "next/recovery/native/NativeRecoveryOperation.h"

#include <QTest>

#include <future>
#include <thread>

using namespace KestrilonNext;
using namespace NativeTest;

namespace {

const QString cancelledTextNativeRecoveryOperation = QStringLiteral("Cancelled; no completed archive/restore published");
const QString refusedText = QStringLiteral("Recovery owner authorization unavailable or changed");

// Answers the gate's request from this thread as the 10 ms poll does; false when none came.
bool answerWhenAsked(NativeRecoveryOperation &operation, bool granted)
{
    // Bounded, so a worker that never asks makes the test fail after two seconds or a little more
    // instead of hanging it. Taking the request uses it up, so the answer must follow at once.
    for (int i = 0; i < 2000; ++i) {
        if (operation.takeAuthorizationRequest()) {
            operation.answerAuthorization(granted);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}

class tst_NativeRecoveryOperation : public QObject
{
    Q_OBJECT

private slots:
    void oneReservationPerProcess()
    {
        // Fails if an earlier test left a reservation behind, since it is shared by the whole
        // process.
        QVERIFY(!RecoveryReservation::held());
        auto first = RecoveryReservation::acquire();
        QVERIFY(first);
        QVERIFY(!RecoveryReservation::acquire());
        // The operation, the worker and the dialog share it: released with the last reference.
        auto operation = std::make_shared<NativeRecoveryOperation>(first);
        // The operation now holds the last reference, so the reservation must survive this reset.
        first.reset();
        QVERIFY(RecoveryReservation::held());
        QVERIFY(!RecoveryReservation::acquire());
        operation.reset();
        QVERIFY(!RecoveryReservation::held());
        // The temporary is dropped at the end of this statement, which leaves the reservation free
        // for the next test.
        QVERIFY(RecoveryReservation::acquire());
    }

    // Two threads racing for the reservation: exactly one wins.
    void racingAcquirers()
    {
        for (int round = 0; round < 200; ++round) {
            std::promise<void> go;
            // Both threads block on one future, so they reach acquire() as close together as
            // possible. A single round might miss the overlap, hence the 200.
            std::shared_future<void> start = go.get_future().share();
            std::shared_ptr<RecoveryReservation> a, b;
            std::thread ta([&] { start.wait(); a = RecoveryReservation::acquire(); });
            std::thread tb([&] { start.wait(); b = RecoveryReservation::acquire(); });
            go.set_value();
            ta.join();
            tb.join();
            // Read after both joins. It fails if both win and also if neither does. The winner's
            // pointer goes out of scope with the round, which frees the reservation for the next
            // one.
            QVERIFY(bool(a) != bool(b));
        }
        QVERIFY(!RecoveryReservation::held());
    }

    void gate_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("granted") << "grant" << "<no error>";
        QTest::newRow("refused") << "refuse" << refusedText;
        QTest::newRow("cancelled while waiting") << "cancel" << cancelledTextNativeRecoveryOperation;
        QTest::newRow("cancelled before asking") << "cancel-first" << cancelledTextNativeRecoveryOperation;
    }
    void gate()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        // The operation is handed the reservation directly and lives on the stack, so each row
        // gives it back on return.
        NativeRecoveryOperation operation(RecoveryReservation::acquire());
        if (answer == "cancel-first")
            operation.cancel();
        auto worker = std::async(std::launch::async, [&] { return failureOf([&] { operation.awaitOwnerAuthorization(); }); });
        if (answer == "grant" || answer == "refuse") {
            QVERIFY(answerWhenAsked(operation, answer == "grant"));
        } else if (answer == "cancel") {
            // The worker is waiting in 25 ms slices; a cancel wakes it at once.
            while (operation.authorizationState() != RecoveryAuthorizationState::Requested)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            operation.cancel();
        }
        QCOMPARE(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        QCOMPARE(worker.get(), expected);
        // An answered request is taken once only.
        if (answer == "grant" || answer == "refuse")
            QVERIFY(!operation.takeAuthorizationRequest());
    }

    // What the GUI thread reads once it sees finished is the whole result the worker stored.
    void resultIsPublishedWithFinished()
    {
        for (int round = 0; round < 200; ++round) {
            auto operation = std::make_shared<NativeRecoveryOperation>(RecoveryReservation::acquire());
            // The round number is part of the result, so a value from another round cannot pass
            // for this one.
            const QJsonObject result{{"staged_folder", QStringLiteral("/restore/%1").arg(round)}, {"round", round}};
            std::thread worker([&] { operation->finish(result); });
            while (!operation->finished())
                std::this_thread::yield();
            // Compared before the join on purpose: join() synchronises the threads by itself and
            // would hide a result that finished() had not yet made visible.
            QCOMPARE(operation->result(), result);
            worker.join();
        }
    }

    // The worker never throws: a failure is stored as the result's "error".
    void workerStoresFailures()
    {
        auto operation = std::make_shared<NativeRecoveryOperation>(RecoveryReservation::acquire());
        runNativeRecoveryWorker(operation, NativeRecoveryAction::Verify, QString(), QString(), "exam-1",
                                "/nowhere/a.ksnnative", QString(), false);
        QVERIFY(operation->finished());
        QCOMPARE(operation->result(),
                 (QJsonObject{{"error", QStringLiteral("A regular nonredirecting file is required")}}));
        // The first operation is still in scope and holds the reservation, so this one is built
        // without any.
        auto cancelled = std::make_shared<NativeRecoveryOperation>(nullptr);
        cancelled->cancel();
        // The paths are made up, yet the cancel text is expected, so the cancel has to be noticed
        // before a path error is reported.
        runNativeRecoveryWorker(cancelled, NativeRecoveryAction::Create, "/r", "/d", "exam-1", "/a", QString(), true);
        QCOMPARE(cancelled->result(), (QJsonObject{{"error", cancelledTextNativeRecoveryOperation}}));
    }
};

QTEST_GUILESS_MAIN(tst_NativeRecoveryOperation)
#include "tst_NativeRecoveryOperation.moc"

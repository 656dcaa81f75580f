/*
 * Tests how NativeAudioFileWork::run carries out a blocking job on a worker thread while the
 * calling thread sits in a busy wait. Most tests pass a scripted wait, a work function and an
 * output result, then check the returned bool, the output and what the worker saw. Semaphores and
 * atomics force the order of events between the two threads, and weak pointers show when the
 * shared state has been released. Work that can outlive run captures shared pointers by value,
 * because the test's locals may be gone before it ends.
 */
#include "evidence/NativeAudioFileWork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <memory>
#include <stdexcept>

using ResultNativeAudioFileWork = NativeAudioFileWork::Result;
using CancelQueryNativeAudioFileWork = NativeAudioFileWork::CancelQuery;

namespace {

// Stands in for the busy dialog: a local event loop that polls `finished` as the dialog does,
// and leaves the work when the test says so. A watchdog ends the loop so no test can hang.
class ScriptedWait : public NativeAudioFileWork::BusyWait
{
public:
    // Call count, label and thread are recorded before any early exit, so tests can check them
    // even when the wait answers at once or throws. Otherwise true comes back only after
    // finished() has answered true on a tick; leaving and timing out both call leave() and give
    // false.
    bool wait(const QString& label, const std::function<bool()>& finished,
              const std::function<void()>& leave) override
    {
        ++calls;
        shownLabel = label;
        waitThread = QThread::currentThread();
        if (answerAtOnce)
            return *answerAtOnce;
        if (throwInstead)
            throw std::runtime_error("display failed");
        QEventLoop loop;
        QTimer poll;
        bool completed = false;
        QElapsedTimer watchdog;
        watchdog.start();
        // The lambda refers to locals of this call. That holds because poll is a local too, so the
        // connection ends with it before the other locals are destroyed.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            ++ticks;
            // Runs ahead of both checks, so whatever the hook releases or starts already counts on
            // the same tick. The hook may itself enter another event loop.
            if (onTick)
                onTick();
            // Asked before finished(), so when both would be true on the same tick the leave wins.
            // leavingAfterTheWorkFinishedStillGivesFalse depends on this order.
            if (leaveWhen && leaveWhen()) {
                leave();
                loop.quit();
            } else if (finished()) {
                completed = true;
                loop.quit();
            } else if (watchdog.elapsed() > 20000) {
                timedOut = true;
                leave();
                loop.quit();
            }
        });
        // The first check comes after about 40 ms, not on entry, so even work that finishes
        // immediately costs one tick.
        poll.start(40);
        loop.exec();
        return completed;
    }

    // When empty, the wait ends by completion or by the watchdog. It is called once per tick, so a
    // predicate with side effects, such as taking a semaphore, uses up its token on the first
    // success.
    std::function<bool()> leaveWhen;
    std::function<void()> onTick;
    // Null means run the loop. When set, its value is returned without polling finished() or
    // calling leave(), which imitates a wait that reports something untrue.
    std::unique_ptr<bool> answerAtOnce;
    bool throwInstead = false;
    int calls = 0;
    int ticks = 0;
    // Lets a test tell a wait that gave up after 20 seconds from one that ended for the expected
    // reason, since both can give false.
    bool timedOut = false;
    QString shownLabel;
    QThread* waitThread = nullptr;
};

// Has no content because only its lifetime matters: tests hold a weak_ptr to one and watch it
// expire.
struct SentinelNativeAudioFileWork
{
};

// Must equal the untranslated source text character for character; the translation test also
// matches on it, so rewording the label means changing it here as well.
const QString defaultLabelNativeAudioFileWork = QStringLiteral(
    "Room audio verification is running in the background. Leaving it pending does not "
    "complete the recording.");

// Fills every field with a non-default value, so an output that run failed to reset shows up in
// verifyDefault instead of passing by luck.
ResultNativeAudioFileWork junkResult()
{
    ResultNativeAudioFileWork r;
    r.payload.insert(QStringLiteral("stale"), true);
    r.keptObjects.push_back(std::make_shared<SentinelNativeAudioFileWork>());
    r.success = true;
    return r;
}

// A failed check returns from this helper only: the test is marked as failed, but the calling
// function carries on with its next line.
void verifyDefault(const ResultNativeAudioFileWork& r)
{
    QVERIFY(r.payload.isEmpty());
    QVERIFY(r.keptObjects.empty());
    QVERIFY(!r.success);
}

}

class tst_NativeAudioFileWork : public QObject
{
    Q_OBJECT
private slots:
    // The work waits for a token that only a tick of the wait's event loop hands out, so success
    // proves that the calling thread kept processing events while the work ran.
    void resultComesBackOnTheGuiThreadWhileItKeepsRunning()
    {
        auto kept = std::make_shared<SentinelNativeAudioFileWork>();
        std::weak_ptr<SentinelNativeAudioFileWork> keptWatch = kept;
        // Written on the worker and read on the test's thread, hence atomic.
        std::atomic<QThread*> workThread{nullptr};
        // The work can only finish once the GUI thread's event loop releases it: a blocked GUI
        // thread would fail here instead of hanging.
        QSemaphore guiTicked;
        ScriptedWait wait;
        wait.onTick = [&] { guiTicked.release(); };

        ResultNativeAudioFileWork out = junkResult();
        const bool ok = NativeAudioFileWork::run(
            wait,
            [&workThread, &guiTicked, kept](const CancelQueryNativeAudioFileWork& cancelled) {
                workThread = QThread::currentThread();
                ResultNativeAudioFileWork r;
                // If no tick arrives within 20 seconds the default result goes back with success
                // false, and the check on ok fails.
                if (!guiTicked.tryAcquire(1, 20000))
                    return r;
                r.payload.insert(QStringLiteral("digest"), QStringLiteral("ab12"));
                r.payload.insert(QStringLiteral("cancelled"), cancelled());
                r.keptObjects.push_back(kept);
                r.success = true;
                return r;
            },
            out, QStringLiteral("Checking"));
        // Drops the test's own reference, so the object can now be kept alive only by the work's
        // capture and the returned result.
        kept.reset();

        QVERIFY(ok);
        QCOMPARE(out.payload.value(QStringLiteral("digest")).toString(), QStringLiteral("ab12"));
        QCOMPARE(out.payload.value(QStringLiteral("cancelled")).toBool(), false);
        QVERIFY(out.success);
        QCOMPARE(out.keptObjects.size(), std::size_t(1));
        QVERIFY(!keptWatch.expired()); // alive in the caller's result only
        out = ResultNativeAudioFileWork();
        // Retried because the worker may still be letting go of its copy of the work, which
        // captured the same object, for a moment after run has returned.
        QTRY_VERIFY(keptWatch.expired());

        QVERIFY(workThread.load() != nullptr);
        QVERIFY(workThread.load() != QCoreApplication::instance()->thread());
        QCOMPARE(wait.waitThread, QCoreApplication::instance()->thread());
        QVERIFY(wait.ticks >= 1);
        QCOMPARE(wait.shownLabel, QStringLiteral("Checking"));
        QVERIFY(!wait.timedOut);
    }

    void failuresLeaveTheDefaultOutput_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("returns without success") << "unsuccessful";
        QTest::newRow("throws std::exception") << "std";
        QTest::newRow("throws something else") << "int";
        QTest::newRow("empty work function") << "empty";
    }

    void failuresLeaveTheDefaultOutput()
    {
        QFETCH(QString, kind);
        // Stays an empty std::function for the "empty" row, which matches none of the branches
        // below.
        NativeAudioFileWork::Work work;
        if (kind == QLatin1String("unsuccessful")) {
            work = [](const CancelQueryNativeAudioFileWork&) {
                ResultNativeAudioFileWork r;
                // Payload and kept object are filled in while success stays false, so the test
                // shows that a partial result is dropped as a whole, not copied field by field.
                r.payload.insert(QStringLiteral("partial"), 1);
                r.keptObjects.push_back(std::make_shared<SentinelNativeAudioFileWork>());
                return r;
            };
        } else if (kind == QLatin1String("std")) {
            work = [](const CancelQueryNativeAudioFileWork&) -> ResultNativeAudioFileWork { throw std::runtime_error("read failed"); };
        } else if (kind == QLatin1String("int")) {
            // An int is not derived from std::exception, so a handler for that type alone would
            // not stop it.
            work = [](const CancelQueryNativeAudioFileWork&) -> ResultNativeAudioFileWork { throw 7; };
        }
        ScriptedWait wait;
        ResultNativeAudioFileWork out = junkResult();
        QVERIFY(!NativeAudioFileWork::run(wait, work, out, QString()));
        verifyDefault(out);
        // The wait is entered once for each row, including the empty work function; the failure is
        // reported through it, not before it.
        QCOMPARE(wait.calls, 1);
        QVERIFY(!wait.timedOut); // the worker finished; the wait ended on a tick
    }

    void labelIsTheCallersTextOrTheDefault_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QString() << defaultLabelNativeAudioFileWork;
        // A null and an empty QString differ in isNull() but must both select the default. The
        // single blank further down is not trimmed, so it counts as the caller's own text.
        QTest::newRow("empty non-null") << QStringLiteral("") << defaultLabelNativeAudioFileWork;
        QTest::newRow("caller's") << QStringLiteral("Reading original recording evidence")
                                  << QStringLiteral("Reading original recording evidence");
        QTest::newRow("blank is the caller's") << QStringLiteral(" ") << QStringLiteral(" ");
    }

    void labelIsTheCallersTextOrTheDefault()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        ScriptedWait wait;
        ResultNativeAudioFileWork out;
        QVERIFY(NativeAudioFileWork::run(
            wait, [](const CancelQueryNativeAudioFileWork&) { ResultNativeAudioFileWork r; r.success = true; return r; }, out, text));
        QCOMPARE(wait.shownLabel, shown);
    }

    void defaultLabelIsTranslatedInItsOwnContext()
    {
        class Translator : public QTranslator
        {
        public:
            // Answers only when both context and source text match. The null string returned
            // otherwise tells Qt that there is no translation here, so the lookup moves on.
            QString translate(const char* context, const char* source, const char*, int) const override
            {
                if (QByteArray(context) == "NativeAudioFileWork"
                    && QString::fromUtf8(source) == defaultLabelNativeAudioFileWork)
                    return QStringLiteral("translated default");
                return QString();
            }
            // No catalogue is loaded, so the base class would report this translator as empty.
            bool isEmpty() const override { return false; }
        } translator;
        QCoreApplication::installTranslator(&translator);
        ScriptedWait wait;
        ResultNativeAudioFileWork out;
        // The work's outcome does not matter here; the run is needed only to make the label reach
        // the wait.
        NativeAudioFileWork::run(wait, [](const CancelQueryNativeAudioFileWork&) { return ResultNativeAudioFileWork(); }, out, QString());
        // Must come before the last comparison, which expects the untranslated text from
        // defaultText().
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(wait.shownLabel, QStringLiteral("translated default"));
        QCOMPARE(NativeAudioFileWork::defaultText(), defaultLabelNativeAudioFileWork);
    }

    void refusedOffTheApplicationThread()
    {
        std::atomic<bool> workRan{false};
        // Starts as true, so a false seen later must have been returned by run.
        bool answer = true;
        ResultNativeAudioFileWork out = junkResult();
        ScriptedWait wait;
        QThread* thread = QThread::create([&] {
            answer = NativeAudioFileWork::run(
                wait,
                [&workRan](const CancelQueryNativeAudioFileWork&) {
                    workRan = true;
                    ResultNativeAudioFileWork r;
                    r.success = true;
                    return r;
                },
                out, QString());
        });
        thread->start();
        // Joining the thread first makes the plain variables answer and out readable here without
        // atomics.
        QVERIFY(thread->wait(20000));
        delete thread;
        QVERIFY(!answer);
        verifyDefault(out);
        QCOMPARE(wait.calls, 0);
        // Gives a worker started by mistake 100 ms to reveal itself before the flag is checked.
        QTest::qWait(100);
        QVERIFY(!workRan);
    }

    void dialogFormRefusesWithoutWidgetApplication()
    {
        // A bare QCoreApplication cannot show the busy dialog; the work must not start either.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        ResultNativeAudioFileWork out = junkResult();
        // The cast gives the null pointer a widget type, which selects the overload taking a
        // QWidget instead of a BusyWait.
        QVERIFY(!NativeAudioFileWork::run(
            static_cast<QWidget*>(nullptr),
            [ran](const CancelQueryNativeAudioFileWork&) {
                *ran = true;
                ResultNativeAudioFileWork r;
                r.success = true;
                return r;
            },
            out, QString()));
        verifyDefault(out);
        QTest::qWait(100);
        QVERIFY(!ran->load());
    }

    void leavingPendingReturnsAtOnceAndDiscardsTheLaterResult()
    {
        // The gate holds the work in progress while the test inspects the situation after leaving;
        // it opens only once those checks are done.
        auto gate = std::make_shared<QSemaphore>();
        auto started = std::make_shared<QSemaphore>();
        auto sawCancel = std::make_shared<std::atomic<bool>>(false);
        auto late = std::make_shared<SentinelNativeAudioFileWork>();
        std::weak_ptr<SentinelNativeAudioFileWork> lateWatch = late;
        auto captured = std::make_shared<SentinelNativeAudioFileWork>();
        std::weak_ptr<SentinelNativeAudioFileWork> stateWatch = captured; // lives in the state's copy of the work

        ScriptedWait wait;
        // Leaves on the first tick after the work has begun. Without this the leave could come
        // before the worker starts, and the cancel query inside the work might never be asked.
        wait.leaveWhen = [started] { return started->tryAcquire(); };
        ResultNativeAudioFileWork out = junkResult();
        const bool ok = NativeAudioFileWork::run(
            wait,
            [gate, started, sawCancel, late, captured](const CancelQueryNativeAudioFileWork& cancelled) {
                // Must precede the gate: with the two swapped the wait would never see the start
                // and would run until its watchdog.
                started->release();
                gate->acquire(); // keeps running after the examiner left
                *sawCancel = cancelled();
                ResultNativeAudioFileWork r;
                r.payload.insert(QStringLiteral("late"), true);
                r.keptObjects.push_back(late);
                r.success = true;
                return r;
            },
            out, QString());
        // From here on, only the work's captures and its later result keep these objects alive, so
        // their expiry marks the moment the worker's side is released.
        late.reset();
        captured.reset();

        QVERIFY(!ok);
        verifyDefault(out);
        QVERIFY(!stateWatch.expired()); // the worker still holds the state

        gate->release();
        // The worker frees the state, its result and the objects kept in it.
        QTRY_VERIFY_WITH_TIMEOUT(stateWatch.expired(), 20000);
        QVERIFY(lateWatch.expired());
        QVERIFY(sawCancel->load());
        // Checked a second time because the successful late result exists only now; it must not
        // reach the output of a run that already returned.
        verifyDefault(out);
    }

    void leavingAfterTheWorkFinishedStillGivesFalse()
    {
        // The examiner's choice wins even when the result arrived just before it.
        auto returned = std::make_shared<std::atomic<bool>>(false);
        ScriptedWait wait;
        // The flag is set just before the work returns, so by the time a tick sees it the result
        // is ready or about to be. Either way the leave is taken first.
        wait.leaveWhen = [returned] { return returned->load(); };
        ResultNativeAudioFileWork out;
        QVERIFY(!NativeAudioFileWork::run(
            wait,
            [returned](const CancelQueryNativeAudioFileWork&) {
                ResultNativeAudioFileWork r;
                r.payload.insert(QStringLiteral("done"), true);
                r.success = true;
                *returned = true;
                return r;
            },
            out, QString()));
        verifyDefault(out);
    }

    void cancelQueryTurnsTrueWhileTheWorkRuns()
    {
        // A well-behaved work asks between steps and stops early once left.
        auto steps = std::make_shared<std::atomic<int>>(0);
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        ScriptedWait wait;
        wait.leaveWhen = [steps] { return steps->load() >= 3; };
        ResultNativeAudioFileWork out;
        QVERIFY(!NativeAudioFileWork::run(
            wait,
            [steps, stopped](const CancelQueryNativeAudioFileWork& cancelled) {
                ResultNativeAudioFileWork r;
                // Run to its end, the loop would sleep at least 100000 x 5 ms = 500 seconds, far
                // beyond the 20 seconds allowed below, so stopping in time can only come from the
                // cancel query.
                for (int i = 0; i < 100000; ++i) {
                    if (cancelled()) {
                        *stopped = true;
                        return r;
                    }
                    ++*steps;
                    QThread::msleep(5);
                }
                r.success = true;
                return r;
            },
            out, QString()));
        QTRY_VERIFY_WITH_TIMEOUT(stopped->load(), 20000);
        QVERIFY(steps->load() < 100000);
    }

    void cancelQueryKeptBeyondTheWorkAnswersTrue()
    {
        // Holds a copy of the query past the end of the work. The copy has to stay callable after
        // the run's state is gone, and must not keep that state alive itself.
        auto keptQuery = std::make_shared<CancelQueryNativeAudioFileWork>();
        ScriptedWait wait;
        ResultNativeAudioFileWork out;
        QVERIFY(NativeAudioFileWork::run(
            wait,
            [keptQuery](const CancelQueryNativeAudioFileWork& cancelled) {
                *keptQuery = cancelled;
                ResultNativeAudioFileWork r;
                // Ties the run's success to the query answering false while the work is still
                // wanted.
                r.success = !cancelled();
                return r;
            },
            out, QString()));
        // Once nobody holds the state, nobody wants the result.
        QTRY_VERIFY((*keptQuery)());
    }

    void waitThatEndsBeforeTheWorkFinishedGivesFalse()
    {
        auto gate = std::make_shared<QSemaphore>();
        auto sawCancel = std::make_shared<std::atomic<bool>>(false);
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto captured = std::make_shared<SentinelNativeAudioFileWork>();
        std::weak_ptr<SentinelNativeAudioFileWork> stateWatch = captured;
        ScriptedWait wait;
        // The gate is still closed, so the work cannot have finished. A run that trusted this
        // answer would return true or hand out a missing result.
        wait.answerAtOnce = std::make_unique<bool>(true); // claims completion too early
        ResultNativeAudioFileWork out;
        QVERIFY(!NativeAudioFileWork::run(
            wait,
            [gate, sawCancel, done, captured](const CancelQueryNativeAudioFileWork& cancelled) {
                gate->acquire();
                *sawCancel = cancelled();
                *done = true;
                ResultNativeAudioFileWork r;
                r.success = true;
                return r;
            },
            out, QString()));
        verifyDefault(out);
        // Opened only after run has returned, so a worker that did start the work asks its cancel
        // query after the wait is over.
        gate->release();
        captured.reset();
        QTRY_VERIFY_WITH_TIMEOUT(stateWatch.expired(), 20000);
        // The worker either skipped the work or the work saw the cancellation.
        QVERIFY(!done->load() || sawCancel->load());
    }

    void failingDisplayLeavesTheWorkAndDoesNotThrow()
    {
        auto gate = std::make_shared<QSemaphore>();
        auto sawCancel = std::make_shared<std::atomic<bool>>(false);
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto captured = std::make_shared<SentinelNativeAudioFileWork>();
        std::weak_ptr<SentinelNativeAudioFileWork> stateWatch = captured;
        ScriptedWait wait;
        // Makes the wait throw before its loop starts, so leave() is never called by the wait and
        // run itself has to abandon the work.
        wait.throwInstead = true;
        ResultNativeAudioFileWork out = junkResult();
        // Starts as true so that the later check proves run returned false.
        bool ok = true;
        try {
            ok = NativeAudioFileWork::run(
                wait,
                [gate, sawCancel, done, captured](const CancelQueryNativeAudioFileWork& cancelled) {
                    gate->acquire();
                    *sawCancel = cancelled();
                    *done = true;
                    ResultNativeAudioFileWork r;
                    r.success = true;
                    return r;
                },
                out, QString());
        } catch (...) {
            QFAIL("run let an exception out");
        }
        QVERIFY(!ok);
        verifyDefault(out);
        gate->release();
        captured.reset();
        QTRY_VERIFY_WITH_TIMEOUT(stateWatch.expired(), 20000);
        // The worker either skipped the work or the work saw the cancellation.
        QVERIFY(!done->load() || sawCancel->load());
    }

    void nestedRunsProceedSideBySide()
    {
        // A second run started from within the first one's wait gets its own worker and result.
        auto outerGate = std::make_shared<QSemaphore>();
        ScriptedWait inner;
        ResultNativeAudioFileWork innerOut;
        bool innerOk = false;
        bool innerStarted = false;
        ScriptedWait outer;
        // Starts the inner run from a tick of the outer wait, so its event loop is nested on the
        // same thread. The outer work is blocked until the inner run returns; if both shared one
        // worker, the inner job would queue behind the outer one and time out.
        outer.onTick = [&] {
            // Later ticks of the outer wait must not start the inner run again.
            if (innerStarted)
                return;
            innerStarted = true;
            innerOk = NativeAudioFileWork::run(
                inner,
                [](const CancelQueryNativeAudioFileWork&) {
                    ResultNativeAudioFileWork r;
                    r.payload.insert(QStringLiteral("job"), QStringLiteral("inner"));
                    r.success = true;
                    return r;
                },
                innerOut, QStringLiteral("inner"));
            outerGate->release();
        };
        ResultNativeAudioFileWork outerOut;
        const bool outerOk = NativeAudioFileWork::run(
            outer,
            [outerGate](const CancelQueryNativeAudioFileWork&) {
                ResultNativeAudioFileWork r;
                // The limit lets the outer work end unsuccessfully if the gate is never opened,
                // instead of blocking its thread for good.
                if (!outerGate->tryAcquire(1, 20000))
                    return r;
                r.payload.insert(QStringLiteral("job"), QStringLiteral("outer"));
                r.success = true;
                return r;
            },
            outerOut, QStringLiteral("outer"));
        QVERIFY(innerOk);
        QVERIFY(outerOk);
        QCOMPARE(innerOut.payload.value(QStringLiteral("job")).toString(), QStringLiteral("inner"));
        QCOMPARE(outerOut.payload.value(QStringLiteral("job")).toString(), QStringLiteral("outer"));
    }

    // The interface translator serves this context only together with its marker.
    void defaultLabelCarriesTheServedMarker()
    {
        class Translator : public QTranslator
        {
        public:
            QString translate(const char* context, const char*, const char* disambiguation,
                              int) const override
            {
                if (QByteArray(context) == "NativeAudioFileWork")
                    seen = disambiguation ? QByteArray(disambiguation) : QByteArray("<none>");
                return QString();
            }
            bool isEmpty() const override { return false; }
            // Mutable because translate() is const in the base class yet has to store what it saw.
            mutable QByteArray seen;
        } translator;
        QCoreApplication::installTranslator(&translator);
        // Called only for the lookup it triggers; the returned text is not needed.
        NativeAudioFileWork::defaultText();
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(translator.seen, QByteArray("kestrilon-interface-1"));
    }

    void waitForWorkersSeesLeftPendingWorkEnd()
    {
        // Waits out workers left over from earlier tests, so the false expected further down can
        // only be caused by this test's own worker.
        QVERIFY(NativeAudioFileWork::waitForWorkers(5000));
        auto gate = std::make_shared<QSemaphore>();
        std::atomic<bool> sawCancel{false};
        // Left only once the work runs: a worker that starts after the leave skips its work.
        auto started = std::make_shared<std::atomic<bool>>(false);
        ScriptedWait wait;
        wait.leaveWhen = [started] { return started->load(); };
        ResultNativeAudioFileWork out;
        QVERIFY(!NativeAudioFileWork::run(
            wait,
            [gate, started, &sawCancel](const CancelQueryNativeAudioFileWork& cancelled) {
                started->store(true);
                // Bounded, so the worker ends by itself after 20 seconds even if a failed check
                // returns from the test before the gate is opened.
                gate->tryAcquire(1, 20000);
                sawCancel = cancelled();
                ResultNativeAudioFileWork r;
                r.success = true;
                return r;
            },
            out, QString()));
        // Left pending, the worker still runs until its work returns.
        QVERIFY(!NativeAudioFileWork::waitForWorkers(100));
        gate->release();
        // Returns true once the work has ended, so the flag the worker wrote can be checked
        // directly, without retrying.
        QVERIFY(NativeAudioFileWork::waitForWorkers(20000));
        QVERIFY(sawCancel.load());
        verifyDefault(out);
    }
};

// Creates a QCoreApplication without widgets, the condition that
// dialogFormRefusesWithoutWidgetApplication relies on.
QTEST_GUILESS_MAIN(tst_NativeAudioFileWork)
#include "tst_NativeAudioFileWork.moc"

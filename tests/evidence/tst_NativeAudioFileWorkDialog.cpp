/*
 * Runs NativeAudioFileWork::run with small work functions and checks its return value, the result
 * it hands out and the progress dialog seen on screen. As run blocks its caller until the work
 * ends or the dialog is left, a Driver set up before the call watches and operates the dialog by
 * timer from inside run. A semaphore shared by Driver and work keeps the work from ending before
 * the dialog was recorded. ShowSpy counts shows where a timer could come too late. Around each
 * test, init and cleanup set a watchdog, clear the locale property and require that no dialog is
 * left.
 */
#include "evidence/NativeAudioFileWork.h"
#include "evidence/ui/NativeAudioFileWorkDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <memory>

using ResultNativeAudioFileWorkDialog = NativeAudioFileWork::Result;
using CancelQueryNativeAudioFileWorkDialog = NativeAudioFileWork::CancelQuery;


namespace {

// Has to equal the object name of the dialog that run creates. With a different name findDialog
// returns null, the Driver keeps ticking without acting, and the gated work runs into its timeout.
const char dialogName[] = "nativeAudioFileWorkProgress";

// Searches by object name because run hands out no pointer to its dialog. topLevelWidgets lists
// hidden windows too, so a null answer means the dialog is destroyed, not just out of sight. A
// widget that has the name but is no QProgressDialog also gives null.
QProgressDialog* findDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(dialogName))
            return qobject_cast<QProgressDialog*>(w);
    }
    return nullptr;
}

// What the dialog looked like when it was on screen.
struct Seen
{
    // Tells a filled record from the defaults below; it stays false when no tick ever met a
    // visible dialog.
    bool shown = false;
    QString label;
    QString button;
    Qt::WindowModality modality = Qt::NonModal;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    Qt::LayoutDirection buttonDirection = Qt::LeftToRight;
    // Compared by address only, as the dialog is gone when the tests look at this.
    QWidget* parent = nullptr;
    // Both limits start at -1 because the expected busy range is 0 to 0; a record that was never
    // filled cannot pass for one.
    int minimum = -1;
    int maximum = -1;
    bool buttonLeftOfCentre = false;
};

// Counts shows of the dialog, also of one that closes before any timer could see it.
class ShowSpy : public QObject
{
public:
    // Installed on qApp, so it sees the events of the objects living in the GUI thread, not only
    // those of the dialog.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Show events also reach objects that are no widgets, such as a QWindow, so isWidgetType
        // has to be asked before the static_cast. isWindow leaves out child widgets.
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String(dialogName)
            && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            ++shows;
        // False passes the event on; true would swallow it and the dialog would miss its own Show.
        return false;
    }
    int shows = 0;
};

// Runs `act` on the GUI thread once the dialog is visible, after recording what it shows.
class Driver
{
public:
    // Construct it before calling run, which does not return until the dialog is done with; the
    // ticks come from the event handling inside run. An empty act is allowed and only records.
    explicit Driver(std::function<void(QProgressDialog*)> act) : m_act(std::move(act))
    {
        // The lambda holds this without a context object. The sender is a member, so the
        // connection ends together with the Driver.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(10);
    }

    Seen seen;

private:
    // Polls until the dialog is visible, then records it once and hands it to the act. A dialog
    // that exists but is still hidden leaves the timer running for another try 10 ms later.
    void tick()
    {
        QProgressDialog* dialog = findDialog();
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the act because some acts call qWait, which handles events: a running
        // timer would enter tick again, overwrite the record and act twice.
        m_timer.stop();
        seen.shown = true;
        const auto labels = dialog->findChildren<QLabel*>();
        if (!labels.isEmpty())
            seen.label = labels.first()->text();
        // QProgressDialog has no getter for its cancel button, so the button is looked up among
        // the children.
        const auto buttons = dialog->findChildren<QPushButton*>();
        if (!buttons.isEmpty()) {
            seen.button = buttons.first()->text();
            seen.buttonDirection = buttons.first()->layoutDirection();
            // Compares the button's centre with the middle of the dialog. In a dialog 400 wide a
            // centre at 320 gives 320 < 200, false, and one at 80 gives true.
            seen.buttonLeftOfCentre = buttons.first()->geometry().center().x() < dialog->width() / 2;
        }
        seen.modality = dialog->windowModality();
        seen.direction = dialog->layoutDirection();
        seen.parent = dialog->parentWidget();
        seen.minimum = dialog->minimum();
        seen.maximum = dialog->maximum();
        // Comes last, since the act may close the dialog or delete its parent and the dialog with
        // it. Nothing may touch the pointer after this.
        if (m_act)
            m_act(dialog);
    }

    std::function<void(QProgressDialog*)> m_act;
    QTimer m_timer;
};

// Translates one source text in one context and nothing else, so a text requested in another
// context shows up untranslated. The disambiguation is ignored here.
class ContextTranslatorNativeAudioFileWorkDialog : public QTranslator
{
public:
    ContextTranslatorNativeAudioFileWorkDialog(QByteArray context, QString source, QString answer)
        : m_context(std::move(context)), m_source(std::move(source)), m_answer(std::move(answer))
    {
    }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (context && m_context == context && QString::fromUtf8(source) == m_source)
            return m_answer;
        // A null string makes Qt ask the next translator and, if none answers, fall back to the
        // source text.
        return QString();
    }
    // The base class reports empty as long as no translation file is loaded, and installTranslator
    // then returns false and sends no LanguageChange event.
    bool isEmpty() const override { return false; }

private:
    QByteArray m_context;
    QString m_source;
    QString m_answer;
};

// Carries no data. Held through shared_ptr, it shows by its count or by its expiry whether a
// result was handed over or dropped.
struct SentinelNativeAudioFileWorkDialog
{
};

// Expected when the caller passes an empty text, and also the lookup key in the translator test,
// so it has to match the requested source text character for character.
const QString defaultLabelNativeAudioFileWorkDialog = QStringLiteral(
    "Room audio verification is running in the background. Leaving it pending does not "
    "complete the recording.");

}

class tst_NativeAudioFileWorkDialog : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each data row as well, so each row gets a fresh watchdog and no locale from the
    // row before.
    void init()
    {
        // Closes a dialog nobody answered, so a broken test fails instead of hanging.
        m_watchdogFired = false;
        m_watchdog.reset(new QTimer);
        m_watchdog->setSingleShot(true);
        connect(m_watchdog.get(), &QTimer::timeout, this, [this] {
            if (QProgressDialog* dialog = findDialog()) {
                m_watchdogFired = true;
                // Sets the flag that wasCanceled reads and hides the dialog. The test may still
                // pass its own checks afterwards, which is why m_watchdogFired is looked at in
                // cleanup.
                dialog->cancel();
            }
        });
        // 20 s is less than the 30 s the gated work waits at most, so a stuck dialog is cancelled
        // before the work gives up by itself.
        m_watchdog->start(20000);
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }

    void cleanup()
    {
        // The timer goes first, so it cannot fire between the checks that follow.
        m_watchdog.reset();
        QVERIFY(!m_watchdogFired);
        QVERIFY(!findDialog());
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }

    void showsBusyDialogAndHandsTheResultBack_data()
    {
        QTest::addColumn<bool>("withParent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        // An empty text asks for the default wording; in the next row the caller's text replaces
        // it entirely.
        QTest::newRow("over a window, default text") << true << QString() << defaultLabelNativeAudioFileWorkDialog;
        QTest::newRow("over a window, caller's text") << true << QStringLiteral("Checking camera")
                                                      << QStringLiteral("Checking camera");
        QTest::newRow("without parent") << false << QString() << defaultLabelNativeAudioFileWorkDialog;
    }

    void showsBusyDialogAndHandsTheResultBack()
    {
        QFETCH(bool, withParent);
        QFETCH(QString, text);
        QFETCH(QString, label);
        QWidget window;
        window.resize(640, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Shared ownership keeps the semaphore alive for whichever of the Driver and the work lets
        // go of it last.
        auto gate = std::make_shared<QSemaphore>();
        // The work ends only after the dialog has been seen on screen.
        Driver driver([gate](QProgressDialog*) { gate->release(); });
        std::atomic<QThread*> workThread{nullptr};
        ResultNativeAudioFileWorkDialog out;
        const bool ok = NativeAudioFileWork::run(
            withParent ? &window : nullptr,
            [gate, &workThread](const CancelQueryNativeAudioFileWorkDialog&) {
                workThread = QThread::currentThread();
                ResultNativeAudioFileWorkDialog r;
                // After a timeout r goes back without success set, which run reports as a failure,
                // so a dialog that never appeared ends in a failed check instead of a hang.
                if (!gate->tryAcquire(1, 30000))
                    return r;
                r.payload.insert(QStringLiteral("frames"), 1200);
                r.success = true;
                return r;
            },
            out, text);

        QVERIFY(ok);
        QVERIFY(out.success);
        QCOMPARE(out.payload.value(QStringLiteral("frames")).toInt(), 1200);
        // The work has to be off the GUI thread: it waits for the gate, and the tick that opens
        // the gate needs the GUI thread free.
        QVERIFY(workThread.load() != qApp->thread());
        QVERIFY(driver.seen.shown);
        QCOMPARE(driver.seen.label, label);
        QCOMPARE(driver.seen.button, QStringLiteral("Leave pending"));
        QCOMPARE(driver.seen.modality, Qt::WindowModal);
        QCOMPARE(driver.seen.parent, withParent ? &window : nullptr);
        // With minimum and maximum both 0 the bar shows a busy indicator instead of a percentage.
        QCOMPARE(driver.seen.minimum, 0);
        QCOMPARE(driver.seen.maximum, 0);
        QVERIFY(!findDialog()); // gone once run returned
    }

    // The work returns at once, so the dialog may be gone before a 10 ms tick and ShowSpy counts
    // instead of a Driver. Left to itself QProgressDialog holds back for its minimum duration,
    // 4000 ms by default; here it has to appear, and exactly once.
    void workFasterThanOneTickStillShowsTheDialog()
    {
        ShowSpy spy;
        qApp->installEventFilter(&spy);
        QWidget window;
        window.show();
        ResultNativeAudioFileWorkDialog out;
        const bool ok = NativeAudioFileWork::run(
            &window,
            [](const CancelQueryNativeAudioFileWorkDialog&) {
                ResultNativeAudioFileWorkDialog r;
                r.success = true;
                r.keptObjects.push_back(std::make_shared<SentinelNativeAudioFileWorkDialog>());
                return r;
            },
            out, QString());
        // Removed ahead of the first check, because a failing QVERIFY or QCOMPARE returns from the
        // function on the spot.
        qApp->removeEventFilter(&spy);
        QVERIFY(ok);
        QCOMPARE(out.keptObjects.size(), std::size_t(1));
        QCOMPARE(spy.shows, 1);
    }

    void failedWorkClosesTheDialog_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("throws") << true;
        QTest::newRow("no success") << false;
    }

    void failedWorkClosesTheDialog()
    {
        QFETCH(bool, throws);
        ShowSpy spy;
        qApp->installEventFilter(&spy);
        QWidget window;
        window.show();
        ResultNativeAudioFileWorkDialog out;
        // Preset to true, so that finding it false afterwards proves run reset it and did not
        // merely leave it alone.
        out.success = true;
        const bool ok = NativeAudioFileWork::run(
            &window,
            [throws](const CancelQueryNativeAudioFileWorkDialog&) -> ResultNativeAudioFileWorkDialog {
                QThread::msleep(100);
                // Thrown on the worker thread, where an uncaught exception would end the process;
                // run has to turn it into a plain false.
                if (throws)
                    throw std::runtime_error("identity changed");
                ResultNativeAudioFileWorkDialog r;
                // What failed work had gathered must not get through: out.payload is expected to
                // be empty.
                r.payload.insert(QStringLiteral("partial"), true);
                return r;
            },
            out, QString());
        qApp->removeEventFilter(&spy);
        QVERIFY(!ok);
        QVERIFY(!out.success);
        QVERIFY(out.payload.isEmpty());
        QCOMPARE(spy.shows, 1);
    }

    void leavingPendingReturnsAtOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Leave pending button") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("dialog closed") << "close";
        QTest::newRow("parent window destroyed") << "parent";
    }

    // Leaves the dialog in four ways while the work is still blocked and checks that run returns
    // false without a result. Only then is the work let go, to show that its late result is thrown
    // away.
    void leavingPendingReturnsAtOnce()
    {
        QFETCH(QString, how);
        // A QPointer turns null when the act deletes the window, so the test can ask whether it
        // still exists and the closing delete does nothing in that row.
        QPointer<QWidget> window = new QWidget;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // This work goes on after run has returned, so what it uses is held by shared_ptr and
        // captured by value, not by reference to this stack frame.
        auto gate = std::make_shared<QSemaphore>();
        auto sawCancel = std::make_shared<std::atomic<bool>>(false);
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto late = std::make_shared<SentinelNativeAudioFileWorkDialog>();
        // Expires once the last owner of the sentinel is gone, which includes the work function's
        // capture and the result it returned.
        std::weak_ptr<SentinelNativeAudioFileWorkDialog> lateWatch = late;
        Driver driver([how, window, started](QProgressDialog* dialog) {
            // The examiner leaves work that is running: a worker thread started late would
            // otherwise find the cancel already asked and, rightly, never run the work.
            QElapsedTimer waited;
            waited.start();
            while (!started->load() && waited.elapsed() < 120000)
                QTest::qWait(5);
            if (how == QLatin1String("button"))
                QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
            else if (how == QLatin1String("escape"))
                QTest::keyClick(dialog, Qt::Key_Escape);
            else if (how == QLatin1String("close"))
                dialog->close();
            else
                delete window.data();
        });
        ResultNativeAudioFileWorkDialog out;
        const bool ok = NativeAudioFileWork::run(
            window,
            [gate, sawCancel, late, started](const CancelQueryNativeAudioFileWorkDialog& cancelled) {
                *started = true;
                // The gate opens further down, after run has come back, so reaching that point
                // shows that run did not wait for its work.
                gate->acquire(); // still busy when the examiner leaves
                *sawCancel = cancelled();
                ResultNativeAudioFileWorkDialog r;
                r.keptObjects.push_back(late);
                r.success = true;
                return r;
            },
            out, QString());
        // Gives up the test's own reference; while it is held, lateWatch cannot expire.
        late.reset();

        QVERIFY(driver.seen.shown);
        QVERIFY(started->load());
        QVERIFY(!ok);
        QVERIFY(!out.success);
        QVERIFY(out.keptObjects.empty());
        QVERIFY(!findDialog());
        // Only the row that destroys the parent may lose the window; the other three ways have to
        // leave it alone.
        QCOMPARE(window.isNull(), how == QLatin1String("parent"));

        gate->release();
        // Keeps handling events for up to 20 s until the worker has ended and its result is freed.
        // sawCancel is read after this because the work sets it before returning.
        QTRY_VERIFY_WITH_TIMEOUT(lateWatch.expired(), 20000);
        QVERIFY(sawCancel->load());
        QVERIFY(!out.success);
        delete window.data();
    }

    // The unset row covers a missing property, and "fr" a language other than English that also
    // runs left to right.
    void layoutFollowsTheInterfaceLanguage_data()
    {
        QTest::addColumn<QVariant>("locale");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("unset") << QVariant() << Qt::LeftToRight;
        QTest::newRow("en") << QVariant(QStringLiteral("en")) << Qt::LeftToRight;
        QTest::newRow("he") << QVariant(QStringLiteral("he")) << Qt::RightToLeft;
        QTest::newRow("ar") << QVariant(QStringLiteral("ar")) << Qt::RightToLeft;
        QTest::newRow("fr") << QVariant(QStringLiteral("fr")) << Qt::LeftToRight;
    }

    void layoutFollowsTheInterfaceLanguage()
    {
        QFETCH(QVariant, locale);
        QFETCH(Qt::LayoutDirection, direction);
        qApp->setProperty("kestrilonUiLocale", locale);
        QWidget window; // left to right itself: the dialog must not just inherit
        window.show();
        auto gate = std::make_shared<QSemaphore>();
        bool leftAfterResize = false;
        Driver driver([gate, &leftAfterResize](QProgressDialog* dialog) {
            // Qt lays the button out again on every resize; it must stay on its side.
            dialog->resize(dialog->width() + 200, dialog->height() + 20);
            // Gives the resize and the new layout time to be carried out before the button is
            // measured.
            QTest::qWait(50);
            const QPushButton* button = dialog->findChild<QPushButton*>();
            leftAfterResize = button->geometry().center().x() < dialog->width() / 2;
            // Released after the measurement, since the dialog goes away once the work ends.
            gate->release();
        });
        ResultNativeAudioFileWorkDialog out;
        QVERIFY(NativeAudioFileWork::run(
            &window,
            [gate](const CancelQueryNativeAudioFileWorkDialog&) {
                ResultNativeAudioFileWorkDialog r;
                r.success = gate->tryAcquire(1, 30000);
                return r;
            },
            out, QString()));
        QCOMPARE(driver.seen.direction, direction);
        QCOMPARE(driver.seen.buttonDirection, direction);
        // The button sits at the trailing edge: right in left-to-right, left in right-to-left.
        QCOMPARE(driver.seen.buttonLeftOfCentre, direction == Qt::RightToLeft);
        QCOMPARE(leftAfterResize, direction == Qt::RightToLeft);
    }

    // Each row translates one pair of context and source; the last two columns say what the dialog
    // then shows. In the third row the pair fits no request, so both texts stay as they are in the
    // source.
    void dialogTextsAreRequestedInTheirOwnContexts_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("button");
        QTest::newRow("button in MainWindow")
            << QByteArray("MainWindow") << "Leave pending" << defaultLabelNativeAudioFileWorkDialog << "Laisser en attente";
        QTest::newRow("label in NativeAudioFileWork")
            << QByteArray("NativeAudioFileWork") << defaultLabelNativeAudioFileWorkDialog << "Laisser en attente"
            << "Leave pending";
        QTest::newRow("button not in KestrilonInterface")
            << QByteArray("KestrilonInterface") << "Leave pending" << defaultLabelNativeAudioFileWorkDialog
            << "Leave pending";
    }

    void dialogTextsAreRequestedInTheirOwnContexts()
    {
        QFETCH(QByteArray, context);
        QFETCH(QString, source);
        QFETCH(QString, label);
        QFETCH(QString, button);
        ContextTranslatorNativeAudioFileWorkDialog translator(context, source, QStringLiteral("Laisser en attente"));
        QCoreApplication::installTranslator(&translator);
        auto gate = std::make_shared<QSemaphore>();
        Driver driver([gate](QProgressDialog*) { gate->release(); });
        ResultNativeAudioFileWorkDialog out;
        const bool ok = NativeAudioFileWork::run(
            nullptr,
            [gate](const CancelQueryNativeAudioFileWorkDialog&) {
                ResultNativeAudioFileWorkDialog r;
                r.success = gate->tryAcquire(1, 30000);
                return r;
            },
            out, QString());
        // Uninstalled before the checks, so a failing one cannot leave it active for the next row.
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(ok);
        QCOMPARE(driver.seen.label, label);
        QCOMPARE(driver.seen.button, button);
    }

    // Calls run from a second thread and expects a plain refusal: false, success reset, the work
    // never started and no dialog shown.
    void refusedOffTheGuiThreadWithoutADialog()
    {
        ShowSpy spy;
        qApp->installEventFilter(&spy);
        std::atomic<bool> workRan{false};
        // Starts as true, like out.success, so the false expected later can only come from run.
        bool answer = true;
        ResultNativeAudioFileWorkDialog out;
        out.success = true;
        QThread* thread = QThread::create([&] {
            answer = NativeAudioFileWork::run(
                static_cast<QWidget*>(nullptr),
                [&workRan](const CancelQueryNativeAudioFileWorkDialog&) {
                    workRan = true;
                    ResultNativeAudioFileWorkDialog r;
                    r.success = true;
                    return r;
                },
                out, QString());
        });
        thread->start();
        // Waiting for the thread to finish comes before reading answer and out, which the thread
        // writes through references.
        QVERIFY(thread->wait(20000));
        delete thread;
        // Lets anything the thread may have posted to the GUI thread, such as a show, be delivered
        // while the spy still counts.
        QTest::qWait(100);
        qApp->removeEventFilter(&spy);
        QVERIFY(!answer);
        QVERIFY(!out.success);
        QVERIFY(!workRan);
        QCOMPARE(spy.shows, 0);
    }

private:
    std::unique_ptr<QTimer> m_watchdog;
    bool m_watchdogFired = false;

    // The interface translator serves "MainWindow" only together with its marker.
    void buttonTextCarriesTheServedMarker()
    {
        class Translator : public QTranslator
        {
        public:
            QString translate(const char* context, const char* source, const char* disambiguation,
                              int) const override
            {
                if (QByteArray(context) == "MainWindow" && QByteArray(source) == "Leave pending"
                    && disambiguation && QByteArray(disambiguation) == "kestrilon-interface-1")
                    return QStringLiteral("Laisser en attente");
                return QString();
            }
            bool isEmpty() const override { return false; }
        } translator;
        QCoreApplication::installTranslator(&translator);
        auto gate = std::make_shared<QSemaphore>();
        Driver driver([gate](QProgressDialog*) { gate->release(); });
        ResultNativeAudioFileWorkDialog out;
        const bool ok = NativeAudioFileWork::run(
            nullptr,
            [gate](const CancelQueryNativeAudioFileWorkDialog&) {
                ResultNativeAudioFileWorkDialog r;
                r.success = gate->tryAcquire(1, 30000);
                return r;
            },
            out, QString());
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(ok);
        QCOMPARE(driver.seen.button, QStringLiteral("Laisser en attente"));
    }
};

// Widgets need a QApplication, which this macro sets up. The .moc file is included because a class
// with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(tst_NativeAudioFileWorkDialog)
#include "tst_NativeAudioFileWorkDialog.moc"

// The Session Backup page: its controls in every state, the three operations on a worker thread
// with their result lines, the consent check, cancelling, refusals while busy (also of a context
// delivered by a real recorded-session page) and destroying the page while a job runs.

#include "RecoveryTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "tests/next/PlanTestSupport.h"

#include "next/device/ui/SessionRecordingWidget.h"
#include "next/recovery/SessionBundleOperations.h"
#include "next/recovery/ui/SessionBundleAskUser.h"
#include "next/recovery/ui/SessionBundleWidget.h"
#include "platform/HeldFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace KestrilonNext;
using namespace BundleTest;

namespace {

// Has to match the page's text exactly: context() recognises the context label by this string.
const QString noSession = QStringLiteral("No recorded session selected. Open or prepare one on Recorded Session first.");

// Stands in for the file dialogs. Answers are handed out in the order the page asks, and every
// question is kept as "kind:title|filter" so that a test can check the wording too. Once the
// answers run out the reply is an empty string, which the page takes as a dismissed dialog.
class FakeAsk : public SessionBundleAskUser
{
public:
    QStringList answers;
    // Grows over the life of the page and is not cleared between operations, so tests look at
    // last(), mid(1) or the size.
    QStringList questions;
    QString next(const QString &q)
    {
        questions << q;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QString chooseSaveFile(QWidget *, const QString &t, const QString &f) override { return next("save:" + t + "|" + f); }
    QString chooseOpenFile(QWidget *, const QString &t, const QString &f) override { return next("open:" + t + "|" + f); }
    QString chooseFolder(QWidget *, const QString &t) override { return next("folder:" + t); }
};

// Holds every read of a held file until released: keeps an operation running for as long as a
// test needs it to.
class ReadGate : public HeldFile::Observer
{
public:
    // Starts without a permit, so the first reader blocks until release() gives one.
    QSemaphore open{0};
    // Atomic because the worker thread reads it while the test thread, or a helper thread, clears
    // it.
    std::atomic_bool holding{true};
    // Counts readers that have arrived and never goes down. A value above zero tells a test that
    // the worker is inside the operation and not merely scheduled.
    std::atomic_int waiting{0};
    void reading(const HeldFile::Identity &, qint64, qint64, int &) override
    {
        if (!holding.load())
            return;
        ++waiting;
        // Each reader puts the permit back after taking it, so the single one from release() frees
        // any number of waiting readers in turn.
        open.acquire();
        open.release();
    }
    void release()
    {
        // Clearing the flag lets later reads skip the semaphore. A reader that saw the old value
        // just before still gets through, because the permit given next stays available.
        holding.store(false);
        open.release();
    }
};

struct PageSessionBundleWidget
{
    // Declared before the widget and therefore destroyed after it: the page holds a plain pointer
    // to this object, which has to stay valid until the page is gone.
    FakeAsk ask;
    std::unique_ptr<SessionBundleWidget> widget = std::make_unique<SessionBundleWidget>();
    PageSessionBundleWidget() { widget->setAskUser(&ask); }
    // Searches by the English caption, so it returns null when a translator is installed;
    // screenshots() relies on that.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : widget->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Found by object name, so unlike the other buttons it can be reached in any language.
    QPushButton *create() const { return widget->findChild<QPushButton *>("createSessionBundle"); }
    QPushButton *verify() const { return button("Verify protected session bundle (no plaintext media extraction)"); }
    QPushButton *restore() const { return button("Stage New isolated session restore"); }
    QPushButton *cancel() const { return button("Cancel current operation"); }
    QCheckBox *consent() const { return widget->findChild<QCheckBox *>(); }
    QString status() const { return widget->findChild<QLabel *>("sessionBundleStatus")->text(); }
    // Picks the label by its text: either the no-session sentence or the selected-session prefix.
    // An empty result means that neither is shown.
    QString context() const
    {
        for (QLabel *l : widget->findChildren<QLabel *>())
            if (l->text() == noSession || l->text().startsWith("Selected session: "))
                return l->text();
        return QString();
    }
    // Enabled state of create, verify, restore, cancel and the consent box.
    QString controls() const
    {
        // One digit per control, 1 for enabled. "01101" is the idle page without a session: create
        // and cancel are off, verify, restore and consent are on. The captions must be English, or
        // a null button would be dereferenced.
        QString out;
        for (QWidget *w : QList<QWidget *>{create(), verify(), restore(), cancel(), consent()})
            out += w->isEnabled() ? '1' : '0';
        return out;
    }
    bool waitIdle(int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        // qWait() processes events between the polls, so whatever is posted to this thread still
        // arrives while the test waits. The result is false if the job outlasts the limit.
        while (widget->isBusy() && t.elapsed() < ms)
            QTest::qWait(10);
        return !widget->isBusy();
    }
};

}

class tst_SessionBundleWidget : public QObject
{
    Q_OBJECT

    StoreTest::Folders m_folders;
    QTemporaryDir m_dir;
    int m_count = 0;

    // Gives each caller its own numbered folder, f1, f2 and so on, under one temporary directory,
    // so files with the same name in different tests never meet.
    QString folder()
    {
        const QString f = m_dir.filePath("f" + QString::number(++m_count));
        QDir().mkpath(f);
        return f;
    }

    BundleTest::Session freshSession(bool media = true)
    {
        BundleTest::Session s = makeSession(folder() + "/session.ksnsession");
        if (media)
            addMedia(s);
        return s;
    }

    // Writes the bundle directly, not through the page, so that tests of verify and restore do not
    // depend on the create button. The optional argument receives the session that the bundle was
    // made from.
    QString freshBundle(BundleTest::Session *session = nullptr)
    {
        const BundleTest::Session s = freshSession();
        const QString bundle = folder() + "/b.ksnbundle";
        writeSessionBundle(s.journal, s.binding, bundle, BundleCancelFlag());
        if (session)
            *session = s;
        return bundle;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // Runs after each test function, also one that a failed check left early, so a gate from a
    // finished test does not stay registered for the next.
    void cleanup() { HeldFile::setObserverForTesting(nullptr); }

    void builtAsDescribed()
    {
        PageSessionBundleWidget p;
        QCOMPARE(p.widget->objectName(), QString("sessionBundleWorkspace"));
        QCOMPARE(p.widget->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(p.status(), QString("No operation performed."));
        QCOMPARE(p.context(), noSession);
        // Only create depends on a selected session; cancel is off because nothing runs.
        QCOMPARE(p.controls(), QString("01101"));
        QVERIFY(!p.consent()->isChecked());
        QCOMPARE(p.consent()->text(), QString("I authorize plaintext restored media in the selected secure isolated folder"));
        // Plain text matters because session ids and error messages end up in these labels and
        // must not be rendered as markup.
        for (QLabel *l : p.widget->findChildren<QLabel *>()) {
            QCOMPARE(l->textFormat(), Qt::PlainText);
            QVERIFY(l->wordWrap());
        }
        QVERIFY(!p.widget->isBusy());
    }

    void sessionContext()
    {
        PageSessionBundleWidget p;
        // The id contains tags on purpose: they have to appear literally in the label.
        p.widget->setSessionContext("/tmp/x.ksnsession", QJsonObject{{"session_id", "<b>abc</b>"}});
        QCOMPARE(p.context(), QString("Selected session: <b>abc</b>. Stop/finalize before backup; partial status is "
                                      "preserved, never upgraded."));
        QCOMPARE(p.controls(), QString("11101"));
        // An empty journal path clears the selection, which turns create off again.
        p.widget->setSessionContext(QString(), QJsonObject());
        QCOMPARE(p.context(), noSession);
        QCOMPARE(p.controls(), QString("01101"));
    }

    void createWithoutSessionDisabledButVerifyWorks()
    {
        PageSessionBundleWidget p;
        const QString bundle = freshBundle();
        QSignalSpy activity(p.widget.get(), &SessionBundleWidget::activityChanged);
        p.ask.answers = QStringList{bundle};
        p.verify()->click();
        QCOMPARE(p.ask.questions, QStringList({"open:Protected session bundle|Protected session (*.ksnbundle)"}));
        QVERIFY(p.waitIdle());
        // Exactly one signal for the start and one for the end, the latter already emitted when
        // waitIdle() returns.
        QCOMPARE(activity.size(), 2);
        QCOMPARE(activity.at(0).at(0), QVariant(true));
        QCOMPARE(activity.at(1).at(0), QVariant(false));
        // The expected byte count comes from a direct verification of the same bundle, so the test
        // fixes no size of its own.
        const QJsonObject m = verifySessionBundle(bundle, BundleCancelFlag());
        // The sentence ends with a space because a restore appends the path of its folder there.
        QCOMPARE(p.status(), QString("Protected byte integrity verified: 6 files, %1 bytes. Journal state: stopped_partial; "
                                     "media state: unverified_partial. Database not included; no automatic activation. ")
                                 .arg(qint64(m.value("total_bytes").toDouble())));
        QCOMPARE(p.controls(), QString("01101"));
    }

    void createAndRestore()
    {
        PageSessionBundleWidget p;
        const BundleTest::Session s = freshSession();
        p.widget->setSessionContext(s.journal, s.binding);
        const QString bundle = folder() + "/new.ksnbundle";
        p.ask.answers = QStringList{bundle};
        p.create()->click();
        QCOMPARE(p.ask.questions.last(), QString("save:New encrypted session bundle|Protected session (*.ksnbundle)"));
        QVERIFY(p.waitIdle());
        QVERIFY2(p.status().startsWith("Protected backup verified: 6 files, "), qPrintable(p.status()));
        QVERIFY(QFileInfo(bundle).isFile());
        QCOMPARE(p.controls(), QString("11101"));

        // Restore asks nothing without consent.
        p.restore()->click();
        QCOMPARE(p.status(), QString("Acknowledge plaintext isolated restore first."));
        // Still just the save question from the backup: the consent check comes before any dialog.
        QCOMPARE(p.ask.questions.size(), 1);

        p.consent()->setChecked(true);
        const QString parent = folder();
        // In the order the page asks: first the bundle, then the parent folder.
        p.ask.answers = QStringList{bundle, parent};
        p.restore()->click();
        QCOMPARE(p.ask.questions.mid(1), QStringList({"open:Protected session bundle|Protected session (*.ksnbundle)",
                                                      "folder:Secure parent for New isolated restore"}));
        QVERIFY(p.waitIdle());
        // Hidden entries are included so that a leftover working folder would be counted as well.
        const QStringList staged = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(staged.size(), 1);
        QVERIFY2(p.status().startsWith("Isolated restore verified: 6 files, "), qPrintable(p.status()));
        // The page shows the resolved path, which can differ from the one handed in when the
        // temporary directory lies behind a symbolic link.
        QVERIFY(p.status().endsWith("activation. " + QFileInfo(parent).canonicalFilePath() + "/" + staged.at(0)));

        // A cancelled second question changes nothing.
        p.ask.answers = QStringList{bundle};
        // Only one answer is scripted: the bundle question takes it, and the folder question then
        // gets an empty string. No job starts and the earlier result line stays.
        const QString before = p.status();
        p.restore()->click();
        QCOMPARE(p.status(), before);
        QVERIFY(!p.widget->isBusy());
    }

    void failureShownAndCreateReenabledOnlyWithSession()
    {
        PageSessionBundleWidget p;
        const QString bad = folder() + "/bad.ksnbundle";
        // Just the opening line, with nothing after it, so verification finds no footer.
        QVERIFY(writeFile(bad, "KSNEXT-SESSION-BUNDLE-1\n"));
        p.ask.answers = QStringList{bad};
        p.verify()->click();
        QVERIFY(p.waitIdle());
        QCOMPARE(p.status(), QString("Not Completed — Truncated session bundle; no complete footer"));
        // A failed job releases the controls, yet create stays off because there is still no
        // session.
        QCOMPARE(p.controls(), QString("01101"));

        const BundleTest::Session s = freshSession(false);
        p.widget->setSessionContext(s.journal, s.binding);
        const QString taken = folder() + "/taken.ksnbundle";
        // The destination already holds a file. Its content is compared afterwards to show that
        // the refusal left it untouched.
        QVERIFY(writeFile(taken, "keep"));
        p.ask.answers = QStringList{taken};
        p.create()->click();
        QVERIFY(p.waitIdle());
        QCOMPARE(p.status(), QString("Not Completed — Backup destination exists; never overwrite"));
        QCOMPARE(readFile(taken), QByteArray("keep"));
        QCOMPARE(p.controls(), QString("11101"));
    }

    // While a job runs: controls locked, a new context refused, a second job refused, cancel works.
    void busyRefusalsAndCancel()
    {
        // Made before the gate is installed: a held-file read on the test thread would wait for a
        // release that this same thread has yet to give.
        const QString bundle = freshBundle();
        PageSessionBundleWidget p;
        ReadGate gate;
        HeldFile::setObserverForTesting(&gate);
        p.ask.answers = QStringList{bundle};
        p.verify()->click();
        // Busy is set within the click itself, before the worker has reached the gate, so no
        // second job can slip in between.
        QVERIFY(p.widget->isBusy());
        QCOMPARE(p.controls(), QString("00010"));
        QTRY_VERIFY(gate.waiting.load() > 0);

        // The refusal is thrown to the caller, and the context shown before stays in place.
        QCOMPARE(failureOf([&] { p.widget->setSessionContext("/tmp/other.ksnsession", {{"session_id", "other"}}); }),
                 "Wait for session recovery operation");
        QCOMPARE(p.context(), noSession);
        // A direct call bypasses the disabled buttons, so runOperation() needs its own check.
        QCOMPARE(failureOf([&] { p.widget->runOperation(SessionBundleOperation::Verify, bundle, QString()); }),
                 "Another recovery job is active");
        // The buttons ignore clicks while busy (they are disabled; a direct call does nothing either).
        p.consent()->click();
        QVERIFY(!p.consent()->isChecked());
        // Unlike click(), which a disabled button ignores, this emits the signal itself and
        // reaches the page's handler. The unchanged question count shows that the handler also
        // gives up while busy.
        QMetaObject::invokeMethod(p.verify(), "clicked");
        QCOMPARE(p.ask.questions.size(), 1);

        // The worker is still held at the gate, so the request is in place before it can go on.
        // Releasing first would let a small bundle finish before the cancel.
        p.cancel()->click();
        p.cancel()->click(); // twice is harmless
        gate.release();
        QVERIFY(p.waitIdle());
        HeldFile::setObserverForTesting(nullptr);
        QCOMPARE(p.status(), QString("Not Completed — Operation cancelled; no completed backup/restore was published"));
        QCOMPARE(p.controls(), QString("01101"));
        p.widget->requestCancel(); // idle: nothing happens
        QCOMPARE(p.controls(), QString("01101"));
    }

    void progressShown()
    {
        const QString bundle = freshBundle();
        PageSessionBundleWidget p;
        ReadGate gate;
        HeldFile::setObserverForTesting(&gate);
        p.widget->runOperation(SessionBundleOperation::Verify, bundle, QString());
        QTRY_VERIFY(gate.waiting.load() > 0);
        // The first read is still held, so no byte has been counted yet and both numbers are zero.
        QTRY_COMPARE_WITH_TIMEOUT(p.status(), QString("Working / verifying: 0 / 0 bytes. No source files are modified."), 30000);
        gate.release();
        QVERIFY(p.waitIdle());
    }

    // The recorded-session page delivers its context through a connection that catches the
    // refusal and hands it back; the page's action then fails with it.
    void contextFromRecordedSessionPage()
    {
        auto store = StoreTest::openStore(m_folders.path("bench.ksnext"));
        const StoreTest::Scene scene = StoreTest::makeScene(*store);
        PlanTest::freezeManual(*store, scene, 2);
        QLineEdit examiner("Examiner One");
        SessionRecordingWidget recording(store.get(), &examiner);
        recording.setExam(scene.examId);
        PageSessionBundleWidget p;
        // Both widgets live on this thread, so the handler runs inside prepareSession() and the
        // refusal is back before that call ends. The exception is caught here because it must not
        // travel through Qt's signal code. Naming the page as receiver ends the connection when
        // the page is destroyed.
        QObject::connect(&recording, &SessionRecordingWidget::recoveryContextChanged, p.widget.get(),
                         [&](const QString &journal, const QJsonObject &binding) {
                             try {
                                 p.widget->setSessionContext(journal, binding);
                             } catch (const std::exception &error) {
                                 recording.refuseRecoveryContext(QString::fromUtf8(error.what()));
                             }
                         });
        const QString sessions = folder();
        recording.prepareSession(sessions + "/one.ksnsession");
        QVERIFY2(p.context().startsWith("Selected session: "), qPrintable(recording.statusText()));
        const QString accepted = p.context();
        QVERIFY(p.create()->isEnabled());

        const QString bundle = freshBundle();
        ReadGate gate;
        HeldFile::setObserverForTesting(&gate);
        p.widget->runOperation(SessionBundleOperation::Verify, bundle, QString());
        QTRY_VERIFY(gate.waiting.load() > 0);
        // Now the page is busy: setSessionContext() throws, the handler passes the message on, and
        // it becomes the status of the recording page.
        recording.prepareSession(sessions + "/two.ksnsession");
        QCOMPARE(recording.statusText(), QString("Wait for session recovery operation"));
        QCOMPARE(p.context(), accepted);
        gate.release();
        QVERIFY(p.waitIdle());
        HeldFile::setObserverForTesting(nullptr);
    }

    // Destroying the page cancels the job and waits for its end.
    void destroyedWhileRunning()
    {
        const QString bundle = freshBundle();
        auto p = std::make_unique<PageSessionBundleWidget>();
        ReadGate gate;
        HeldFile::setObserverForTesting(&gate);
        p->widget->runOperation(SessionBundleOperation::Verify, bundle, QString());
        QTRY_VERIFY(gate.waiting.load() > 0);
        // reset() blocks the test thread until the job ends, so the gate has to be opened from
        // another thread.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gate.release();
        });
        QElapsedTimer t;
        t.start();
        p->widget.reset();
        // The releaser sleeps 300 ms and starts slightly before the timer, hence the 50 ms of
        // slack. A destructor that did not wait would return almost at once.
        QVERIFY(t.elapsed() >= 250);
        releaser.join();
        HeldFile::setObserverForTesting(nullptr);
        // Gives events still queued by the finished job a chance to run; one that touched the
        // destroyed page would show up here.
        QTest::qWait(50);
    }

    // A receiver that destroys the page when the job starts does not crash it.
    void destroyedFromActivityHandler()
    {
        const QString bundle = freshBundle();
        // A plain pointer because the handler below deletes the page itself.
        auto *widget = new SessionBundleWidget;
        // The page is deleted in the middle of its own signal, so runOperation() must not use any
        // member after emitting it unless it first checks that the page still exists.
        QObject::connect(widget, &SessionBundleWidget::activityChanged, widget, [widget](bool busy) {
            if (busy)
                delete widget;
        });
        widget->runOperation(SessionBundleOperation::Verify, bundle, QString());
        QTest::qWait(50);
    }

    // The number selects the translator's column; 0 is English and installs no translator.
    void screenshots_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("code");
        QTest::newRow("en") << 0 << "en";
        QTest::newRow("he") << 1 << "he";
    }
    void screenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, code);
        // Installed before the page is built, so that its captions and direction are set in the
        // chosen language from the start.
        RowsTranslator translator(column);
        if (column)
            qApp->installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", code);
        {
            PageSessionBundleWidget p;
            QCOMPARE(p.widget->layoutDirection(), column ? Qt::RightToLeft : Qt::LeftToRight);
            if (column) {
                // Every fixed text of the page has its row.
                QCOMPARE(p.status(), translator.value("No operation performed."));
                // cancel() looks for the English caption, so null shows that the button carries a
                // translated one.
                QVERIFY(!p.cancel());
            }
            const BundleTest::Session s = freshSession();
            p.widget->setSessionContext(s.journal, s.binding);
            const QString bundle = folder() + "/shot.ksnbundle";
            p.ask.answers = QStringList{bundle};
            p.widget->findChild<QPushButton *>("createSessionBundle")->click();
            QVERIFY(p.waitIdle());
            // The backup above runs in each case; an image is written only when a target folder is
            // given.
            if (!qEnvironmentVariableIsEmpty("KESTRILON_SCREENSHOT_DIR")) {
                p.widget->resize(1000, 600);
                p.widget->show();
                QTest::qWait(200);
                QVERIFY(p.widget->grab().save(
                    QDir(qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR")).filePath("session-backup-" + code + ".png")));
            }
        }
        // The inner block has already destroyed the page, so the language is reset with no page
        // left to react.
        qApp->removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", "en");
    }
};

QTEST_MAIN(tst_SessionBundleWidget)
#include "tst_SessionBundleWidget.moc"

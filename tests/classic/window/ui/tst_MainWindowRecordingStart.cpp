// The examination window as a recording starts over a pseudo-terminal device, in English and
// Hebrew: a key held at once marks the first rows wherever the focus was before Start, and a
// session started from a review records under the recording tool bar alone.
#include "classic/window/ui/MainWindow.h"

#include "LiveWindowSupport.h"
#include "RecordedSessionFixture.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/tools/FrameGenerator.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/ui/RecordingReview.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/HeldKeys.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/SessionControl.h"
#include "classic/window/ui/MainWindowForm.h"
#include "tests/SqliteShell.h"
#include "tests/app/ui/UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <memory>

namespace {

// The start dialog picks the first examinee and the first set; nothing else is run.
class RunnerRecordingStart : public DialogRunner {
public:
    QStringList seen;
    int exec(QDialog& dialog) override
    {
        seen << dialog.objectName();
        pickFirstExamineeAndSet(dialog);
        return dialog.result();
    }
    void show(QWidget&) override {}
};

// The interface in one language for the life of the object, as the program entry sets it.
class InterfaceLanguageRecordingStart {
public:
    explicit InterfaceLanguageRecordingStart(const QString& code)
    {
        qApp->setProperty("kestrilonUiLocale", code);
        if (code == QLatin1String("en"))
            return;
        m_translator = std::make_unique<KestrilonNext::ApplicationUiTranslator>(code);
        QCoreApplication::installTranslator(m_translator.get());
        qApp->setLayoutDirection(Qt::RightToLeft);
    }
    ~InterfaceLanguageRecordingStart()
    {
        if (m_translator) {
            qApp->setLayoutDirection(Qt::LeftToRight);
            QCoreApplication::removeTranslator(m_translator.get());
        }
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
    }

private:
    std::unique_ptr<KestrilonNext::ApplicationUiTranslator> m_translator;
};

// A key as X delivers it to the focused widget, with its scan code.
void sendKey(QWidget* target, QEvent::Type type, int key, quint32 scan, const QString& text)
{
    QKeyEvent event(type, key, Qt::NoModifier, scan, 0, 0, text);
    QCoreApplication::sendEvent(target, &event);
}

}

class tst_MainWindowRecordingStart : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_sessions;
    QString m_database;
    std::unique_ptr<ClassicDatabase> m_db;
    RecordedSession m_recorded;

    // The window over a device of its own; `run` gets it shown and active with live samples.
    void withWindow(const std::function<void(MainWindow*, SaverEngine&, RunnerRecordingStart&)>& run)
    {
        FrameGenerator generator;
        generator.startStream(FrameGenerator::Stream());
        DeviceDescriptor d;
        d.comPort = generator.devicePath();
        DeviceEngine engine(d, nullptr, quickDeviceTiming());
        SaverEngine saver(m_sessions);
        HrvEngine hrv(m_db.get());
        RunnerRecordingStart runner;
        NotingAsk ask;
        const ClassicWindowInputs inputs = liveWindowInputs(&engine, &saver, &hrv, m_db.get(), m_sessions, &ask, &runner);
        {
            std::unique_ptr<QMainWindow> built = createClassicMainWindow(inputs);
            auto* w = qobject_cast<MainWindow*>(built.get());
            QVERIFY(w);
            w->resize(1000, 720);
            w->show();
            QApplication::setActiveWindow(w);
            QVERIFY(QTest::qWaitForWindowActive(w));
            QTRY_VERIFY_WITH_TIMEOUT(w->liveIntake()->channelData[0].size() > 30 && engine.isConnected(), 15000);
            run(w, saver, runner);
            QVERIFY2(ask.said.isEmpty(), qPrintable(ask.said.join(QLatin1Char('|'))));
        }
        engine.stop();
        saver.shutdown();
        hrv.stop();
        generator.stopStream();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString data = m_dir.filePath(QStringLiteral("data"));
        m_sessions = data + QStringLiteral("/sessions/");
        QVERIFY(QDir().mkpath(m_sessions));
        useTemporaryDataFolders(m_dir.path());
        QFile ini(data + QStringLiteral("/Kestrilon.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\nDeviceModel=Arvo-2\n");
        ini.close();
        m_database = data + QStringLiteral("/Kestrilon.db");
        m_db = std::make_unique<ClassicDatabase>(m_database);
        QVERIFY(m_db->isOpen());
        // A recorded session to review, its examinee and a set of its questions to start with.
        RecordingPlan plan;
        plan.customer = QStringLiteral("Dana Levi");
        plan.rows = 600;
        plan.questions = QStringList{QStringLiteral("Is your name Dana?"), QStringLiteral("Is it Monday?")};
        plan.askedAt = {120, 320};
        plan.answeredAt = {200, 400};
        plan.answers = {true, false};
        m_recorded = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(m_recorded.id > 0);
        QVERIFY(m_db->insertQuestionSet(QStringLiteral("Set")));
        for (int id : m_recorded.questionIds)
            QVERIFY(m_db->addQuestionToSet(1, id, 1));
    }

    void cleanupTestCase() { m_db.reset(); }

    void languages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Hebrew") << QStringLiteral("he");
    }

    // The zoom box had the focus before Start (as it has after the window opens): a key held at
    // once still marks the rows recorded meanwhile, and the box still takes a typed zoom.
    void keyHeldRightAfterStartMarks_data() { languages_data(); }
    void keyHeldRightAfterStartMarks()
    {
        QFETCH(QString, language);
        InterfaceLanguageRecordingStart interfaceLanguage(language);
        withWindow([&](MainWindow* w, SaverEngine& saver, RunnerRecordingStart& runner) {
            MainWindowForm* ui = w->form();
            QDoubleSpinBox* zoom = ui->zoomSpinBox;
            zoom->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(zoom));

            ui->actionStart_New_Session->trigger();
            QCOMPARE(runner.seen, QStringList{QStringLiteral("StartSession")});
            QVERIFY(w->state().sessionActive);
            const int session = w->state().sessionId;
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus);
            QVERIFY2(focus->window() == w, qPrintable(focus->objectName()));

            // B held where the keyboard's key goes, from the first second.
            sendKey(focus, QEvent::KeyPress, Qt::Key_B, 56, QStringLiteral("b"));
            QCOMPARE(int(w->heldKeys()->lowestHeld()), 0x42);
            QTRY_COMPARE(int(saver.keyMark()), 0x42);
            const std::uint64_t from = saver.sessionReport().accepted_chart_records;
            QTRY_VERIFY_WITH_TIMEOUT(saver.sessionReport().accepted_chart_records >= from + 30, 15000);
            sendKey(focus, QEvent::KeyRelease, Qt::Key_B, 56, QStringLiteral("b"));
            QTRY_COMPARE(int(saver.keyMark()), 0);

            // A zoom typed into the box is taken and marks nothing.
            zoom->setFocus(Qt::MouseFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(zoom));
            zoom->selectAll();
            QTest::keyClicks(zoom, QStringLiteral("4"));
            QTest::keyClick(zoom, Qt::Key_Return);
            QCOMPARE(zoom->value(), 4.0);
            QCOMPARE(int(w->heldKeys()->lowestHeld()), 0);

            const std::uint64_t after = saver.sessionReport().accepted_chart_records;
            QTRY_VERIFY_WITH_TIMEOUT(saver.sessionReport().accepted_chart_records >= after + 10, 15000);
            ui->actionStop->trigger();
            QVERIFY(!w->state().sessionActive);
            // The session's writer stores the raw packets after Stop.
            QTRY_COMPARE_WITH_TIMEOUT(w->sessionControl()->lastRawFill(), SessionControl::RawFillOutcome::Stored, 60000);
            const int marked = sqliteshell::query(m_database, QStringLiteral("SELECT count(*) FROM rawpacket WHERE "
                                                                             "sessionID=%1 AND key=66")
                                                                  .arg(session))
                                   .toInt();
            QVERIFY2(marked >= 30, qPrintable(QString::number(marked)));
            QCOMPARE(sqliteshell::query(m_database, QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=%1 "
                                                                   "AND key NOT IN (0, 66)")
                                                        .arg(session)),
                     QStringLiteral("0"));
        });
    }

    // Start from a review: while the new session records, the review's Replay, Forward, slider and
    // CSV are gone, and they stay gone after its Stop.
    void startFromReviewHidesTheReviewBar_data() { languages_data(); }
    void startFromReviewHidesTheReviewBar()
    {
        QFETCH(QString, language);
        InterfaceLanguageRecordingStart interfaceLanguage(language);
        withWindow([&](MainWindow* w, SaverEngine&, RunnerRecordingStart& runner) {
            MainWindowForm* ui = w->form();
            QString error;
            QVERIFY2(w->openReview(m_recorded.id, &error), qPrintable(error));
            RecordingReview* review = w->recordingReview();
            QVERIFY(review);
            QToolBar* bar = review->reviewToolbar();
            QVERIFY(bar);
            QTRY_VERIFY(bar->isVisible());
            QVERIFY(bar->actions().contains(review->replayAction()));

            ui->actionStart_New_Session->trigger();
            QCOMPARE(runner.seen, QStringList{QStringLiteral("StartSession")});
            QVERIFY(w->state().sessionActive);
            QVERIFY(!w->state().reviewMode);
            QVERIFY(ui->actionStop->isVisible());
            saveScreenGrab(w, QStringLiteral("recording-from-review-") + language);
            QVERIFY(!bar->isVisible());
            for (QAction* action : {review->replayAction(), review->forwardAction(), review->exportCsvAction()}) {
                QVERIFY(action);
                for (QWidget* shown : action->associatedWidgets())
                    QVERIFY2(!(w->isAncestorOf(shown) && shown->isVisible()), qPrintable(action->iconText()));
            }
            QTest::qWait(300);
            ui->actionStop->trigger();
            QVERIFY(!w->state().sessionActive);
            QVERIFY(!bar->isVisible());
        });
    }
};

QTEST_MAIN(tst_MainWindowRecordingStart)
#include "tst_MainWindowRecordingStart.moc"

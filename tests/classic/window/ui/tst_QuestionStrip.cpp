// The examination window's question strip, buttons, pause and stop over a pseudo-terminal device:
// the clicks of the strip, the AskQuestionStrip/Yes/No buttons, the Pause text and the arrangement after Stop.
#include "classic/window/ui/MainWindow.h"

#include "LiveWindowSupport.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/tools/FrameGenerator.h"
#include "app/ClassicDatabase.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/ui/QuestionsDialog.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionControl.h"
#include "classic/window/ui/MainWindowForm.h"
#include "tests/WriteSizeLimit.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/SqliteShell.h"

#include <sqlite3.h>

#include <QAction>
#include <QDialog>
#include <QGraphicsView>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

namespace {

// Answers the window's dialogs without a user, so no modal loop blocks the test. The catalogue
// dialogs are noted and rejected; other dialogs get an examinee and a question set picked for
// them.
class RunnerQuestionStrip : public DialogRunner {
public:
    // The catalogue dialogs run: their names and whether the charts were held meanwhile.
    QStringList catalogues;
    // Null until a test sets it, and then no name gets the " held" suffix. It points into the
    // window's state, so it may be followed only while that window lives.
    const ClassicWindowState* state = nullptr;
    int exec(QDialog& dialog) override
    {
        if (dialog.objectName() == QStringLiteral("Customers") || dialog.objectName() == QStringLiteral("Questions")) {
            // The flag is read inside exec, at the moment the dialog would be open, since the
            // window lets the charts go again once exec returns.
            catalogues << dialog.objectName() + (state && state->paused ? QStringLiteral(" held") : QString());
            return QDialog::Rejected;
        }
        pickFirstExamineeAndSet(dialog);
        return dialog.result();
    }
    // Windows shown without waiting stay hidden; the test reaches their buttons through findChild
    // instead.
    void show(QWidget&) override {}
};

// Examinee "Dana Levi" and question set 1 holding "Question 1" … "Question <count>".
bool addExamineeAndQuestionSet(ClassicDatabase& db, int count)
{
    // Expects a fresh database, because the questions below are added to set 1 by its number.
    if (!db.insertCustomer(QStringLiteral("Dana Levi"), QString()) || !db.insertQuestionSet(QStringLiteral("Set")))
        return false;
    for (int k = 0; k < count; ++k) {
        // The row id is read straight after the insert, since another insert on this connection
        // would replace it. The || makes sure it is read only when the question was really stored.
        if (!db.insertQuestion(QStringLiteral("Question %1").arg(k + 1), true, QStringLiteral("yellow"),
                               QStringLiteral("R"), k + 1, 0)
            || !db.addQuestionToSet(1, int(sqlite3_last_insert_rowid(db.handle())), 1))
            return false;
    }
    return true;
}

}

class tst_QuestionStrip : public QObject {
    Q_OBJECT
private:
    // Holds the data and key folders for the whole run, and the first test's database and sessions
    // as well.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the tests create their databases and engines, so that code reading these
        // variables finds the temporary folders.
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    // One recording is carried from start to stop, and each step builds on the one before: the
    // question answered first decides which entry is current for the next answer, and the number
    // of answer marks grows along the way.
    void stripButtonsPauseAndStop()
    {
        const QString sessions = m_dir.filePath(QStringLiteral("sessions/"));
        QVERIFY(QDir().mkpath(sessions));
        ClassicDatabase db(m_dir.filePath(QStringLiteral("Kestrilon.db")));
        QVERIFY(db.createTables());
        QVERIFY(addExamineeAndQuestionSet(db, 3));
        FrameGenerator generator;
        FrameGenerator::Stream stream;
        // The generator plays the device; its stream is started before the engine is given the
        // path to connect to.
        generator.startStream(stream);
        DeviceDescriptor d;
        d.comPort = generator.devicePath();
        DeviceEngine engine(d, nullptr, quickDeviceTiming());
        SaverEngine saver(sessions);
        HrvEngine hrv(&db);
        RunnerQuestionStrip runner;
        NotingAsk ask;
        // The inputs carry the addresses of these local objects, so they are declared outside the
        // window's scope and outlive it.
        const ClassicWindowInputs inputs = liveWindowInputs(&engine, &saver, &hrv, &db, sessions, &ask, &runner);
        {
            std::unique_ptr<QMainWindow> built = createClassicMainWindow(inputs);
            auto* w = qobject_cast<MainWindow*>(built.get());
            QVERIFY(w);
            w->resize(1600, 900);
            w->show();
            MainWindowForm* ui = w->form();
            // Waits for a connected device with more than 30 samples taken in, so the session
            // starts on a running signal.
            QTRY_VERIFY_WITH_TIMEOUT(w->liveIntake()->channelData[0].size() > 30 && engine.isConnected(), 15000);

            // Opens the session dialog through the runner, which picks "Dana Levi" and the set of
            // three questions.
            ui->actionStart_New_Session->trigger();
            QVERIFY(w->state().sessionActive);
            QuestionMarks* marks = w->questionMarks();
            QCOMPARE(marks->entries().size(), 3);
            // The strip appears after the start has returned, hence the polling.
            QTRY_VERIFY(ui->questionsView->isVisible());
            QVERIFY(ui->askButton->isVisible() && ui->askButton->isEnabled());
            QVERIFY(!ui->yesButton->isVisible());
            // Three entries fit: the scroll buttons are off once the strip is drawn.
            QTRY_VERIFY(!ui->scrollQuestionsLeft->isEnabled());

            // A click on the third cell makes it current.
            const int width = ui->questionsView->width();
            // At this least width each of the three cells is 50 pixels wide, so a point 5 pixels
            // into a cell is clearly inside it.
            QVERIFY(width >= 150);
            QWidget* viewport = ui->questionsView->viewport();
            // With a width of 900 this is x = 605, just inside the third cell, which begins at
            // 600. The 5 pixels also cover the rounding of the division. The point is mapped
            // because the viewport receives the mouse events, not the view.
            const QPoint third = viewport->mapFrom(ui->questionsView, QPoint(width / 3 * 2 + 5, 10));
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, third);
            QVERIFY(marks->entries()[2].current);
            QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Question 3 (Yes)"));

            // Held down, the question is pending: a click on the first cell changes nothing.
            QTest::mousePress(ui->askButton, Qt::LeftButton);
            QVERIFY(marks->questionPending());
            const QPoint first = viewport->mapFrom(ui->questionsView, QPoint(5, 10));
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, first);
            QVERIFY(marks->entries()[2].current);
            // Both cells are checked, so neither a moved nor a doubled current mark would pass.
            QVERIFY(!marks->entries()[0].current);
            QTest::mouseRelease(ui->askButton, Qt::LeftButton);
            QVERIFY(!ui->askButton->isVisible());
            QVERIFY(ui->yesButton->isVisible() && ui->noButton->isVisible());
            // The answer goes to the third entry, the last of the strip, which is what makes the
            // search for the next one start over at the first.
            QTest::mouseClick(ui->noButton, Qt::LeftButton);
            QVERIFY(ui->askButton->isVisible());
            QVERIFY(marks->entries()[2].answered);
            QVERIFY(marks->entries()[0].current); // the search wraps
            QCOMPARE(marks->answerMarks().size(), 1);
            // False stands for the No button.
            QCOMPARE(marks->answerMarks()[0].flag, false);

            // Pause holds the drawing only; its text follows.
            ui->actionPause->trigger();
            QCOMPARE(ui->actionPause->text(), QStringLiteral("Resume"));
            // The session itself is not stopped by this: the test goes on asking and answering in
            // the same recording.
            QVERIFY(w->state().paused);
            ui->actionPause->trigger();
            QCOMPARE(ui->actionPause->text(), QStringLiteral("Pause"));

            // The question control dialog marks through the same operations as the window's buttons.
            QuestionsDialog* control = w->questionsDialog();
            QVERIFY(control);
            // QCOMPARE needs both sides to have the same type, and parent() returns a QObject
            // pointer.
            QCOMPARE(control->parent(), static_cast<QObject*>(w));
            auto* controlAsk = control->findChild<QPushButton*>(QStringLiteral("questionButton"));
            auto* controlYesRepeat = control->findChild<QPushButton*>(QStringLiteral("yesRepeatButton"));
            QVERIFY(controlAsk && controlYesRepeat);
            QTest::mousePress(controlAsk, Qt::LeftButton);
            QVERIFY(marks->questionPending());
            QTest::mouseRelease(controlAsk, Qt::LeftButton);
            QTest::mouseClick(controlYesRepeat, Qt::LeftButton);
            // The dialog's answer joins the window's one in the same list, as the second mark.
            QCOMPARE(marks->answerMarks().size(), 2);
            QCOMPARE(marks->answerMarks()[1].flag, true);
            // The first entry, which became current when the search wrapped, is the one this
            // answer belongs to.
            QVERIFY(marks->entries()[0].answered);

            // The catalogues open with the charts held and let them go afterwards.
            runner.state = &w->state();
            ui->actionUpdate_Customers->trigger();
            ui->actionUpdate_Questions_List->trigger();
            // The recording was not paused before these two dialogs, so the holding noted here was
            // done by the window itself.
            QCOMPARE(runner.catalogues,
                     (QStringList{QStringLiteral("Customers held"), QStringLiteral("Questions held")}));
            QVERIFY(!w->state().paused);
            // A paused recording stays paused through them, its Resume text with it.
            ui->actionPause->trigger();
            ui->actionUpdate_Customers->trigger();
            ui->actionUpdate_Questions_List->trigger();
            // Letting go after a catalogue must restore the earlier state instead of clearing the
            // flag, or the user's own pause would be lost.
            QVERIFY(w->state().paused);
            QCOMPARE(ui->actionPause->text(), QStringLiteral("Resume"));
            ui->actionPause->trigger();
            QVERIFY(!w->state().paused);

            QTest::qWait(500);
            ui->actionStop->trigger();
            QVERIFY(!w->state().sessionActive);
            // -1 means that no session is open, so a test that needs the id later must save it
            // before Stop.
            QCOMPARE(w->state().sessionId, -1);
            // Stored by the session's writer after Stop.
            QTRY_COMPARE(w->sessionControl()->lastRawFill(), SessionControl::RawFillOutcome::Stored);
            QVERIFY(w->sessionControl()->lastRawFillRows() > 30);
            // Back to the live arrangement, the question panel hidden, the label composed.
            QVERIFY(ui->mainToolBar->actions().contains(ui->actionStart_New_Session));
            QVERIFY(!ui->mainToolBar->actions().contains(ui->actionStop));
            QVERIFY(!ui->questionsView->isVisible());
            // Only the start of the label is compared; the part after the examinee's name is left
            // open.
            QVERIFY(w->state().sessionLabel.startsWith(QStringLiteral("Dana Levi-")));
            QVERIFY(marks->entries().isEmpty());
            QCOMPARE(control->questionsWidget()->count(), 0);
            // Nothing may have been said to the user during the whole run; a failure prints the
            // messages, joined by bars.
            QVERIFY2(ask.said.isEmpty(), qPrintable(ask.said.join(QLatin1Char('|'))));
        }
        // The window is already gone here. The engine stops reading before the saver and the HRV
        // engine end, and the generator that feeds it goes last.
        engine.stop();
        saver.shutdown();
        hrv.stop();
        generator.stopStream();
    }

    // The disk fills during a recording: the recording goes on without its writer. A question
    // asked afterwards would lie past the last stored row: the window refuses it and says why,
    // the row where storing stopped is kept, and the review marks it.
    void marksAfterTheWriterFailedAreRefused()
    {
        // A folder of its own gives a fresh database, so the session gets id 1, which the query at
        // the end expects.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString sessions = dir.filePath(QStringLiteral("sessions/"));
        QVERIFY(QDir().mkpath(sessions));
        const QString database = dir.filePath(QStringLiteral("Kestrilon.db"));
        ClassicDatabase db(database);
        QVERIFY(db.createTables());
        QVERIFY(addExamineeAndQuestionSet(db, 2));
        FrameGenerator generator;
        generator.startStream(FrameGenerator::Stream());
        DeviceDescriptor d;
        d.comPort = generator.devicePath();
        DeviceEngine engine(d, nullptr, quickDeviceTiming());
        SaverEngine saver(sessions);
        HrvEngine hrv(&db);
        RunnerQuestionStrip runner;
        NotingAsk ask;
        const ClassicWindowInputs inputs = liveWindowInputs(&engine, &saver, &hrv, &db, sessions, &ask, &runner);
        // Declared outside the window's scope because the stored row is compared with it after the
        // window is gone.
        qint64 stop = -1;
        {
            std::unique_ptr<QMainWindow> built = createClassicMainWindow(inputs);
            auto* w = qobject_cast<MainWindow*>(built.get());
            QVERIFY(w);
            w->resize(1600, 900);
            w->show();
            MainWindowForm* ui = w->form();
            QTRY_VERIFY_WITH_TIMEOUT(w->liveIntake()->channelData[0].size() > 30 && engine.isConnected(), 15000);
            ui->actionStart_New_Session->trigger();
            QVERIFY(w->state().sessionActive);
            // Saved now, since Stop sets the state's id back to -1 and the review needs it.
            const int session = w->state().sessionId;
            QuestionMarks* marks = w->questionMarks();
            // A chart row takes 26 bytes, so this waits for at least 60 stored rows, or 1560
            // bytes.
            QTRY_VERIFY_WITH_TIMEOUT(saver.sessionReport().chart_bytes >= 60 * 26, 15000);
            {
                // Only while the next write fails: the database's own files must stay writable.
                WriteSizeLimit limit(saver.sessionReport().chart_bytes + 13);
                QTRY_VERIFY_WITH_TIMEOUT(!saver.sessionReport().error.isEmpty(), 15000);
            }
            // Whole rows only: 1560 bytes give row 60, and the division drops a row that was cut
            // short.
            stop = qint64(saver.sessionReport().chart_bytes / 26);
            QCOMPARE(w->storageStopRow(), stop);
            // Samples keep coming; the marks would lie past the stop.
            QTRY_VERIFY_WITH_TIMEOUT(w->liveIntake()->channelData[0].size() > stop + 30, 15000);
            QTest::mousePress(ui->askButton, Qt::LeftButton);
            // The refusal comes with the press, so the release that follows must not bring up the
            // Yes and No buttons either.
            QVERIFY(!marks->questionPending());
            QTest::mouseRelease(ui->askButton, Qt::LeftButton);
            QVERIFY(ui->askButton->isVisible());
            QVERIFY(!ui->yesButton->isVisible());
            QCOMPARE(w->statusBar()->currentMessage(), QuestionMarks::outsideStoredText(stop));
            QVERIFY(marks->questionMarks().isEmpty());
            // The tick keeps the stop with the session.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    qint64 kept = -1;
                    return db.storageStop(session, kept) && kept == stop;
                }(),
                15000);
            ui->actionStop->trigger();
            QVERIFY(!w->state().sessionActive);
            // The recording ends in the normal way but is reported as incomplete, because its last
            // samples were not stored.
            QVERIFY(w->sessionControl()->lastRecording().incomplete);

            QString error;
            QVERIFY2(w->openReview(session, &error), qPrintable(error));
            // The session is over by now, so the review has to show the same row for the stored
            // session that the live window showed.
            QCOMPARE(w->storageStopRow(), stop);
            QTest::qWait(300);
            saveScreenshot(w, QStringLiteral("storage-stop-review"));
        }
        // Read through the SQLite shell, apart from the window's own code. With a stop at row 60
        // the output is "1|60" and then "0": one stop for session 1 and no stored question.
        QCOMPARE(sqliteshell::query(database, QStringLiteral("SELECT session_id, chart_row FROM session_storage_stop; "
                                                             "SELECT count(*) FROM sessionquestions;")),
                 QStringLiteral("1|%1\n0").arg(stop));
        // The same order of shutdown as in the first test, after the window's scope has closed.
        engine.stop();
        saver.shutdown();
        hrv.stop();
        generator.stopStream();
    }
};

QTEST_MAIN(tst_QuestionStrip)
#include "tst_QuestionStrip.moc"

// The finding history and analysis input history dialogs over the scripted exam, run through
// the ask-user seam: what they list, what a selection shows, the refusals, the hundred-row
// bound, and the input history closing itself once the sign-in no longer holds.
#include "ExamFixture.h"
#include "ExamTestSupport.h"
#include "RecordingAskUser.h"
#include "workflow/exam/ui/AnalysisInputHistoryDialog.h"
#include "workflow/exam/ui/FindingHistoryDialog.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace ExamTestSupport;

namespace {
// Serves in two places: the details pane shows it after a selection that can't be read, and the
// refusal box carries it as its message. Both are compared whole, so a change of wording in the
// dialog has to be made here too.
const char kFindingUnavailable[] = "Finding history unavailable. Reload and check your account.";
const char kInputUnavailable[] = "Analysis input history unavailable. Reload and check your account.";
}

// QtTest runs the slots in the order they are declared, and all of them share one database. The
// test that expects exactly two finding revisions must therefore stay ahead of the one that saves
// 101 more.
class tst_HistoryDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // One service for the whole run, so a sign-out or a saved revision in one test is still there
    // in the next; init() restores only the sign-in.
    std::unique_ptr<WorkflowService> m_service;
    ExamFixture::Exam m_exam;
    // Keeps one line for each box, as "kind|title|text", and hands an opened dialog to
    // dialogAnswer, whose return value stands for the dialog's result.
    RecordingAskUser m_ask;

    QString path() const { return m_db->path(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        m_db = std::make_unique<WorkflowTestDatabase>();
        m_service = std::make_unique<WorkflowService>(path());
        ExamFixture::Options options;
        options.rowsPerChart = 300;
        QCOMPARE(ExamFixture::seed(*m_service, m_exam, options), QString());
    }

    void init()
    {
        m_ask.asked.clear();
        // The callbacks capture local variables of their test by reference. One left in place
        // would write to variables that no longer exist when the next test opens a dialog.
        m_ask.dialogAnswer = nullptr;
        // Several tests leave the service signed out, so each one starts by signing in the
        // examiner again.
        QVERIFY(ExamFixture::signIn(*m_service, ExamFixture::kExaminer));
    }

    void cleanupTestCase()
    {
        // The service was opened on the path that m_db owns, so it goes first.
        m_service.reset();
        m_db.reset();
    }

    void findingHistoryListsAndShowsVersions()
    {
        QStringList items;
        QString details;
        QString afterSignOut;
        QString objectName, title;
        // Runs in place of the dialog's event loop: it works on the finished dialog directly and
        // returns without calling exec(), so no timer or user event is involved.
        m_ask.dialogAnswer = [&](QDialog &dialog) {
            objectName = dialog.objectName();
            title = dialog.windowTitle();
            auto *list = dialog.findChild<QListWidget *>(QStringLiteral("findingHistoryVersions"));
            auto *view = dialog.findChild<QPlainTextEdit *>(QStringLiteral("findingHistoryDetails"));
            for (int i = 0; i < list->count(); ++i)
                items << list->item(i)->text();
            // Read before the test has chosen any row, so the text of revision 2 found here shows
            // that the dialog opens with its first row already displayed.
            details = view->toPlainText();
            // Each selection reads again: without a sign-in the details say so.
            (void)m_service->signOut(); // signed out as a setup step; what follows is checked
            // Row 1 is not the row on display, so this changes the current row and causes another
            // read, now without a sign-in.
            list->setCurrentRow(1);
            afterSignOut = view->toPlainText();
            return int(QDialog::Rejected);
        };
        openFindingHistoryDialog(m_service.get(), m_exam.incidentId, m_exam.examId, nullptr, &m_ask);
        // A single entry also shows that the failed read after the sign-out was reported in the
        // pane and raised no box of its own.
        QCOMPARE(m_ask.asked, QStringList{"dialog||"});
        QCOMPARE(objectName, QStringLiteral("findingHistoryDialog"));
        QCOMPARE(title, QStringLiteral("Finding history"));
        QCOMPARE(items.size(), 2);
        QVERIFY(items.at(0).startsWith(QStringLiteral("Finding %1 revision 2 | ").arg(m_exam.findingId)));
        QVERIFY(items.at(1).startsWith(QStringLiteral("Finding %1 revision 1 | ").arg(m_exam.findingId)));
        QVERIFY(details.startsWith(QStringLiteral("Finding %1 revision 2\n").arg(m_exam.findingId)));
        QVERIFY(details.contains(QStringLiteral("Final result: no_significant_response_pattern")));
        QCOMPARE(afterSignOut, QString::fromLatin1(kFindingUnavailable));
    }

    void findingHistoryRefusals_data()
    {
        QTest::addColumn<bool>("signedIn");
        // Only the sign of this value is used: a negative one makes the test pass exam id 0, any
        // other passes the seeded exam's id.
        QTest::addColumn<int>("examShift");
        QTest::newRow("signed out") << false << 0;
        QTest::newRow("no exam") << true << -1;
    }
    void findingHistoryRefusals()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, examShift);
        if (!signedIn)
            (void)m_service->signOut(); // signed out as a setup step; what follows is checked
        openFindingHistoryDialog(m_service.get(), m_exam.incidentId, examShift < 0 ? 0 : m_exam.examId, nullptr,
                                 &m_ask);
        // The warning is the only entry, so no dialog was opened; both causes give the same text.
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("warn|Finding history|") + QLatin1String(kFindingUnavailable)});
    }

    void findingHistoryListsAtMostAHundred()
    {
        // 101 more revisions: the 103 preserved rows are read as 101 and listed as 100.
        FindingRecord finding;
        QVERIFY(m_service->getLatestFinding(m_exam.examId, finding).ok);
        // Each save stores the same record with another limitation text and adds one revision, so
        // the two seeded ones become 2 + 101 = 103.
        for (int i = 0; i < 101; ++i) {
            finding.limitation_summary = QStringLiteral("Pass %1").arg(i);
            const WorkflowResult r = m_service->saveFinding(finding);
            QVERIFY2(r.ok, qPrintable(r.message));
        }
        int listed = 0;
        QString first, last;
        m_ask.dialogAnswer = [&](QDialog &dialog) {
            auto *list = dialog.findChild<QListWidget *>(QStringLiteral("findingHistoryVersions"));
            listed = list->count();
            first = list->item(0)->text();
            last = list->item(listed - 1)->text();
            return int(QDialog::Rejected);
        };
        openFindingHistoryDialog(m_service.get(), m_exam.incidentId, m_exam.examId, nullptr, &m_ask);
        QCOMPARE(listed, 100);
        QVERIFY(first.startsWith(QStringLiteral("Finding %1 revision 103 |").arg(m_exam.findingId)));
        // Newest first, a hundred rows starting at revision 103 end at 103 - 99 = 4; revisions 3,
        // 2 and 1 are left out.
        QVERIFY(last.startsWith(QStringLiteral("Finding %1 revision 4 |").arg(m_exam.findingId)));
    }

    void inputHistoryShowsRunsAndCloses()
    {
        QStringList items;
        QJsonObject shown;
        bool closedBySelf = false;
        qint64 closeAfterMs = -1;
        int checksAfterSignOut = 0;
        // Unlike the finding history tests above, this callback runs the real dialog.exec(),
        // because the dialog's periodic access check needs a running event loop.
        m_ask.dialogAnswer = [&](QDialog &dialog) {
            auto *list = dialog.findChild<QListWidget *>(QStringLiteral("analysisProvenanceRuns"));
            auto *view = dialog.findChild<QPlainTextEdit *>(QStringLiteral("analysisProvenanceDetails"));
            for (int i = 0; i < list->count(); ++i)
                items << list->item(i)->text();
            shown = QJsonDocument::fromJson(view->toPlainText().toUtf8()).object();
            // The session stops validating while the dialog is open.
            QElapsedTimer clock;
            // The clock is started inside the callback, so clock.isValid() tells the other lambdas
            // whether the sign-out has happened yet. With the dialog as its context, the callback
            // can't run after the dialog is destroyed.
            QTimer::singleShot(100, &dialog, [&]() {
                clock.start();
                (void)m_service->signOut(); // signed out as a setup step; what follows is checked
            });
            // Access checks counted after the sign-out: the dialog is closed by the first one at the
            // latest, however late a loaded machine runs it.
            for (QTimer *check : dialog.findChildren<QTimer *>()) {
                // Listens beside the dialog's own handlers on its timers. Ticks before the
                // sign-out are not counted; the tick that closes the dialog may be, which is why
                // one is allowed below.
                QObject::connect(check, &QTimer::timeout, &dialog, [&]() {
                    if (clock.isValid())
                        ++checksAfterSignOut;
                });
            }
            const int result = dialog.exec();
            closeAfterMs = clock.isValid() ? clock.elapsed() : -1;
            // Nothing in the test closes the dialog, so exec() returns only when the dialog ends
            // itself. It must also have emptied the list and the pane, leaving no record on
            // display.
            closedBySelf = result == QDialog::Rejected && list->count() == 0 && view->toPlainText().isEmpty();
            return result;
        };
        showAnalysisInputHistory(m_service.get(), m_exam.incidentId, m_exam.examId, nullptr, &m_ask);
        QCOMPARE(items.size(), 2);
        QVERIFY(items.at(0).startsWith(QStringLiteral("Reviewed pass \u2014 ")));
        QVERIFY(items.at(1).startsWith(QStringLiteral("Machine pass \u2014 ")));
        QVERIFY(shown.contains("input_manifest"));
        QCOMPARE(shown.value("retained_output").toObject().value("exam_id").toInt(), m_exam.examId);
        QVERIFY(closedBySelf);
        // The value stays -1 if exec() returned before the sign-out, so this fails when the dialog
        // closes while the session still holds.
        QVERIFY2(closeAfterMs >= 0, qPrintable(QString::number(closeAfterMs)));
        QVERIFY2(checksAfterSignOut <= 1, qPrintable(QString::number(checksAfterSignOut)));
    }

    void inputHistoryRefusals_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("zeroExam");
        QTest::newRow("exam id 0") << true << true;
        QTest::newRow("signed out") << false << false;
    }
    void inputHistoryRefusals()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, zeroExam);
        if (!signedIn)
            (void)m_service->signOut(); // signed out as a setup step; what follows is checked
        showAnalysisInputHistory(m_service.get(), m_exam.incidentId, zeroExam ? 0 : m_exam.examId, nullptr, &m_ask);
        QCOMPARE(m_ask.asked,
                 QStringList{QStringLiteral("warn|Analysis input history|") + QLatin1String(kInputUnavailable)});
    }

    // The parent goes away while the dialog runs: the dialog goes with it and nothing is touched.
    void parentDestroyedWhileOpen()
    {
        auto *parent = new QWidget;
        m_ask.dialogAnswer = [&](QDialog &dialog) {
            // A zero timer fires once the loop started by exec() turns, so the parent is deleted
            // while the dialog is open. The lambda holds the variable by reference and deletes
            // whatever it points to at that moment.
            QTimer::singleShot(0, parent, [&]() { delete parent; });
            return dialog.exec();
        };
        showAnalysisInputHistory(m_service.get(), m_exam.incidentId, m_exam.examId, parent, &m_ask);
        auto *second = new QWidget;
        // The callback is used again for the second dialog. Without this assignment it would use
        // the pointer to the widget already deleted.
        parent = second;
        openFindingHistoryDialog(m_service.get(), m_exam.incidentId, m_exam.examId, second, &m_ask);
        QCOMPARE(m_ask.asked, (QStringList{"dialog||", "dialog||"}));
    }
};

QTEST_MAIN(tst_HistoryDialogs)
#include "tst_HistoryDialogs.moc"

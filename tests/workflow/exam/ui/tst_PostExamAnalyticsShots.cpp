// The analytics tab on the scripted examination in each interface direction, one event
// selected; with KESTRILON_SCREENSHOT_DIR set, each is saved as a picture.
#include "ExamFixture.h"
#include "RecordingAskUser.h"
#include "UiTestSupport.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include "workflow/exam/ui/AnalyticsSignalReviewWidget.h"
#include "workflow/exam/ui/PostExamAnalyticsTab.h"

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

class tst_PostExamAnalyticsShots : public QObject
{
    Q_OBJECT

private slots:
    void tabInEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<QString>("runButton");
        QTest::newRow("en") << "en" << Qt::LeftToRight << "Run / Refresh Machine Analytics";
        QTest::newRow("he") << "he" << Qt::RightToLeft << QString::fromUtf8("הרצה / רענון של ניתוח מכונה");
    }

    void tabInEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(QString, runButton);
        // Has to exist before the tab is built, since the tab takes its texts and direction from
        // the language in force. Declared earlier, it also outlives the tab.
        const ScopedInterfaceLanguage shownLanguage(language);

        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        WorkflowService service(db.path());
        ExamFixture::Exam exam;
        QCOMPARE(ExamFixture::seed(service, exam), QString());
        QVERIFY(ExamFixture::signIn(service, ExamFixture::kReviewer));
        IncidentWorkspaceSnapshot snapshot;
        QVERIFY(service.loadIncidentWorkspace(exam.incidentId, snapshot).ok);
        RecordingAskUser ask;
        PostExamAnalyticsTab tab(&service, nullptr, &ask);
        tab.setWorkspace(snapshot);
        QCOMPARE(tab.layoutDirection(), direction);
        bool found = false;
        // The button is looked for by its translated text, so a missing translation fails here,
        // before a picture is taken.
        for (QPushButton *b : tab.findChildren<QPushButton *>())
            found = found || b->text() == runButton;
        QVERIFY2(found, qPrintable(runButton));
        tab.resize(1560, 980);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // The corrected event: machine and reviewed windows and the exclusion on the panel.
        const int corrected = tab.analytics().corrections.value(0).event_id;
        // Finds the table row by position in the event list, which the table follows. Row 0 stays
        // chosen if no event carries the corrected id.
        int row = 0;
        for (int i = 0; i < tab.analytics().events.size(); ++i)
            if (tab.analytics().events.at(i).event_id == corrected)
                row = i;
        // By a cell, as a click does: a right-to-left table's selectRow picks no column.
        tab.findChild<QTableWidget *>(QStringLiteral("postAnalyticsQuestions"))->setCurrentCell(row, 0);
        // A range wider than one package shows that the selection reached the signal panel, so the
        // picture won't hold an empty one.
        QVERIFY(tab.signalReview()->lastPackage() > tab.signalReview()->firstPackage());
        // Lets the pending repaints caused by the selection run before the window is captured.
        QApplication::processEvents();
        // The language is part of the name, for example post-exam-analytics-he, so the two rows
        // don't overwrite each other's picture.
        saveScreenshot(&tab, QStringLiteral("post-exam-analytics-%1").arg(language));
        // The recorder would have taken a box silently, so an unexpected message during loading or
        // selecting shows up only here.
        QVERIFY(ask.asked.isEmpty());
    }
};

QTEST_MAIN(tst_PostExamAnalyticsShots)
#include "tst_PostExamAnalyticsShots.moc"

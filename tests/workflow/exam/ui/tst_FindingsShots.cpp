// The findings tab and both history dialogs on the scripted exam in each interface direction;
// with KESTRILON_SCREENSHOT_DIR set they are saved as pictures. Ids, times and digests keep
// their left-to-right order inside a right-to-left interface.
#include "ExamFixture.h"
#include "RecordingAskUser.h"
#include "UiTestSupport.h"
#include "workflow/exam/ui/AnalysisInputHistoryDialog.h"
#include "workflow/exam/ui/FindingHistoryDialog.h"
#include "workflow/exam/ui/FindingsTab.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// Runs one scenario per interface direction. Each run seeds its own database, shows the tab and
// then lets the recording asker show both dialogs, so that layout, translation and list contents
// are checked on real windows.
class tst_FindingsShots : public QObject
{
    Q_OBJECT

private slots:
    void inEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
    }

    void inEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        // Set before any widget is built and kept until the end of the run, so the tab and both
        // dialogs are made in the same language.
        const ScopedInterfaceLanguage shownLanguage(language);

        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        WorkflowService service(db.path());
        ExamFixture::Exam exam;
        QCOMPARE(ExamFixture::seed(service, exam), QString());
        IncidentWorkspaceSnapshot snapshot;
        QVERIFY(service.loadIncidentWorkspace(exam.incidentId, snapshot).ok);

        RecordingAskUser ask;
        FindingsTab tab(&service, nullptr, &ask);
        tab.setWorkspace(snapshot);
        QCOMPARE(tab.layoutDirection(), direction);
        tab.resize(1500, 950);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        saveScreenshot(&tab, QStringLiteral("findings-tab-%1").arg(language));
        // The direction alone would not show that texts are translated, so one Hebrew caption is
        // compared as well.
        if (language == QLatin1String("he"))
            QCOMPARE(tab.findChild<QPushButton *>(QStringLiteral("openFindingHistory"))->text(),
                     QStringLiteral("היסטוריית ממצאים"));

        int shown = 0;
        // Called in place of a modal run of each dialog. The test macros return without a value
        // and cannot be used in a lambda that returns int, so a failed condition returns 0 and
        // leaves the counter alone; it shows up later as a count below 2.
        ask.dialogAnswer = [&](QDialog &dialog) -> int {
            if (dialog.layoutDirection() != direction)
                return 0;
            dialog.show();
            if (!QTest::qWaitForWindowExposed(&dialog))
                return 0;
            QApplication::processEvents();
            const bool findings = dialog.objectName() == QLatin1String("findingHistoryDialog");
            const auto *list = dialog.findChild<QListWidget *>(
                findings ? QStringLiteral("findingHistoryVersions") : QStringLiteral("analysisProvenanceRuns"));
            const auto *details = dialog.findChild<QPlainTextEdit *>(
                findings ? QStringLiteral("findingHistoryDetails") : QStringLiteral("analysisProvenanceDetails"));
            // At least two entries are needed, as a history with one would show no sequence. The
            // details stay left to right in the Hebrew run too.
            if (!list || !details || details->layoutDirection() != Qt::LeftToRight || list->count() < 2)
                return 0;
            saveScreenshot(&dialog, (findings ? QStringLiteral("finding-history-%1")
                                              : QStringLiteral("analysis-input-history-%1"))
                                        .arg(language));
            // Reached after all conditions held, so the counter stands for dialogs that passed,
            // not for dialogs asked for.
            ++shown;
            return int(QDialog::Accepted);
        };
        tab.findChild<QPushButton *>(QStringLiteral("openFindingHistory"))->click();
        showAnalysisInputHistory(&service, exam.incidentId, exam.examId, &tab, &ask);
        // Both dialogs go through the asker, first the finding history and then the input history;
        // the second is opened by a direct call, not by a button of the tab.
        QCOMPARE(ask.asked, (QStringList{"dialog||", "dialog||"}));
        QCOMPARE(shown, 2);

    }
};

QTEST_MAIN(tst_FindingsShots)
#include "tst_FindingsShots.moc"

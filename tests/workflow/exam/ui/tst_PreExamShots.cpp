// The suitability, consent and exam plan tabs on a seeded incident in each interface direction;
// with KESTRILON_SCREENSHOT_DIR set they are saved as pictures. Forms follow the language;
// tables, dates and versions stay left to right.
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkspaceFixture.h"
#include "workflow/exam/ui/ConsentComplianceTab.h"
#include "workflow/exam/ui/ExamPlanTab.h"
#include "workflow/exam/ui/SuitabilityTab.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

// Seeds a new database for each language row, loads one workspace snapshot from it and feeds that
// snapshot to all three tabs. Layout directions and translated texts are checked before anything
// is shown, then each tab is shown, captured and hidden in turn. The tabs share one service and
// one RecordingAskUser, whose list of questions must still be empty at the end.
class tst_PreExamShots : public QObject
{
    Q_OBJECT

private slots:
    void inEachLanguage_data()
    {
        // Column names and types must match the QFETCH lines in the test, which look them up by
        // name at run time.
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("firstStep");
        QTest::newRow("en") << "en" << Qt::LeftToRight << "Record Refusal" << "Confirm examinee identity";
        QTest::newRow("he") << "he" << Qt::RightToLeft << "רישום סירוב" << "אימות זהות הנבדק";
    }

    void inEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(QString, refusal);
        QFETCH(QString, firstStep);
        // Created before seeding and before the tabs, so both happen under the row's language; as
        // a named local it lasts until the test returns.
        const ScopedInterfaceLanguage shownLanguage(language);

        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        QVERIFY(WorkspaceFixture::addReviewer(db.path()));
        WorkflowService service(db.path());
        WorkspaceFixture::FullIncident full;
        // The seeding helper returns a string, so a failure prints its text instead of a bare
        // false.
        QCOMPARE(WorkspaceFixture::seedFullIncidentAsReviewer(service, full), QString());
        IncidentWorkspaceSnapshot snapshot;
        QVERIFY(service.loadIncidentWorkspace(full.incidentId, snapshot).ok);

        // Declared before the tabs that hold its address, so it is destroyed after them.
        RecordingAskUser ask;
        SuitabilityTab suitability(&service, nullptr, &ask);
        suitability.setWorkspace(snapshot.incident.incident_id, snapshot.casePersons, snapshot.suitabilityReviews);
        ConsentComplianceTab consent(&service, nullptr, &ask);
        consent.setWorkspace(snapshot.incident.incident_id, snapshot.casePersons, snapshot.consents,
                             snapshot.jurisdictionRules);
        ExamPlanTab plan(&service, nullptr, &ask);
        plan.setWorkspace(snapshot);

        QCOMPARE(suitability.layoutDirection(), direction);
        QCOMPARE(consent.layoutDirection(), direction);
        QCOMPARE(plan.layoutDirection(), direction);
        // These checks tell most in the "he" row, where the tab is right to left but the date
        // field and tables must not follow it.
        QCOMPARE(suitability.findChild<QLineEdit *>(QStringLiteral("suitabilityDate"))->layoutDirection(),
                 Qt::LeftToRight);
        QCOMPARE(consent.findChild<QTableWidget *>(QStringLiteral("consentTable"))->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(plan.findChild<QTableWidget *>(QStringLiteral("examPlanSteps"))->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(consent.findChild<QPushButton *>(QStringLiteral("consentRecordRefusal"))->text(), refusal);
        QCOMPARE(plan.findChild<QTableWidget *>(QStringLiteral("examPlanSteps"))->item(0, 1)->text(), firstStep);
        // Rows count from zero, so this selects the fifth step; the selection is in place before
        // the pictures are taken.
        plan.findChild<QTableWidget *>(QStringLiteral("examPlanSteps"))->selectRow(4);
        consent.findChild<QTableWidget *>(QStringLiteral("consentTable"))->selectRow(0);

        const struct
        {
            QWidget *tab;
            const char *name;
            QSize size;
        } shots[] = {{&suitability, "suitability-tab", QSize(900, 620)},
                     {&consent, "consent-tab", QSize(1100, 820)},
                     {&plan, "exam-plan-tab", QSize(1300, 900)}};
        for (const auto &shot : shots) {
            shot.tab->resize(shot.size);
            shot.tab->show();
            // A failed wait returns from the whole test, so later tabs are not captured.
            QVERIFY(QTest::qWaitForWindowExposed(shot.tab));
            QApplication::processEvents();
            // The language suffix keeps rows apart, for example "consent-tab-en" and
            // "consent-tab-he".
            saveScreenshot(shot.tab, QStringLiteral("%1-%2").arg(QLatin1String(shot.name), language));
            shot.tab->hide();
        }
        // Loading, selecting and showing must not have prompted the user.
        QCOMPARE(ask.asked, QStringList());

    }
};

QTEST_MAIN(tst_PreExamShots)
#include "tst_PreExamShots.moc"

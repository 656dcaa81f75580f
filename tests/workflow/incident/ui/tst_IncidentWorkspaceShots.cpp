/*
 * Saves one incident through the workflow service on a test database, reloads it by id into the
 * workspace page, and checks how the page is mirrored. The data rows pair a language with the
 * direction it must produce. After those checks the page is shown and stepped through its first
 * four tabs, and none of this may put a question to the user.
 */
#include "RecordingAskUser.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

// The workspace page on a saved incident in each interface direction; with
// KESTRILON_SCREENSHOT_DIR set, the details tab and the intake tabs are saved as pictures.
class IncidentWorkspaceShotsTest : public QObject
{
    Q_OBJECT

private slots:
    void pageInEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
    }

    void pageInEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        // Set before the page is built and held until the test returns, so construction, checks
        // and pictures all run under one language.
        const ScopedInterfaceLanguage shownLanguage(language);

        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        WorkflowService service(db.path());
        IncidentWorkspaceSnapshot s = WorkspaceFixture::newSnapshot();
        s.incident.city = QStringLiteral("Haifa");
        s.incident.incident_datetime_from = QStringLiteral("2026-11-01 21:00");
        s.incident.reported_datetime = QStringLiteral("2026-11-02 09:15");
        QVERIFY(service.saveIncidentWorkspace(s, {}, {}, {}).ok);
        RecordingAskUser ask;
        IncidentWorkspacePage page(&service, nullptr, nullptr, &ask);
        page.reloadIncident(s.incident.incident_id);
        QCOMPARE(page.layoutDirection(), direction);
        // The case number field stays left to right even in the Hebrew row, where the page around
        // it is mirrored.
        QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("detailsCaseNumber"))->layoutDirection(),
                 Qt::LeftToRight);
        page.resize(1500, 950);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The index picks both the tab and the picture name, so this list must follow the page's
        // tab order.
        const QStringList names = {QStringLiteral("details"), QStringLiteral("persons"), QStringLiteral("facts"),
                                   QStringLiteral("issues")};
        for (int i = 0; i < names.size(); ++i) {
            page.tabs()->setCurrentIndex(i);
            // Lets the work queued by the tab switch run before the picture is taken.
            QApplication::processEvents();
            saveScreenshot(&page, QStringLiteral("incident-page-%1-%2").arg(names.at(i), language));
        }
        QVERIFY(ask.asked.isEmpty());
    }
};

QTEST_MAIN(IncidentWorkspaceShotsTest)
#include "tst_IncidentWorkspaceShots.moc"

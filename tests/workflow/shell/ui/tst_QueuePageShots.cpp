/*
 * Signs a reviewer in to a freshly seeded database and hands one service and one recording dialog
 * object to all five pages. Each page is refreshed and its background read waited for before
 * anything is checked, so the pictures show loaded tables. A closing loop then takes the pages one
 * at a time, checks directions, cell delegates and row counts, shows the page and captures it. The
 * recording object is looked at last, so a message raised by any page along the way fails the
 * test.
 */
#include "QueuePagesAskUser.h"
#include "QueuePagesFixture.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ui/DashboardPage.h"
#include "workflow/shell/ui/ExamsPage.h"
#include "workflow/shell/ui/FindingsPage.h"
#include "workflow/shell/ui/IncidentsPage.h"
#include "workflow/shell/ui/ReportsPage.h"
#include "classic/ui/CellTextDirection.h"

#include <QApplication>
#include <QTableWidget>
#include <QTextBrowser>
#include <QtTest>

#include <memory>

// The five queue pages on the office fixture in each interface direction; with
// KESTRILON_SCREENSHOT_DIR set, each page is saved as a picture to look at.
class tst_QueuePageShots : public QObject
{
    Q_OBJECT

private slots:
    void pagesInEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
    }

    void pagesInEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        // Stays in force until the function ends, so the pages are built and shown under this
        // language. The direction column is only the expected result and is never applied to a
        // page.
        const ScopedInterfaceLanguage shownLanguage(language);

        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        QCOMPARE(QueuePagesFixture::seedOffice(db.path()), QString());
        QCOMPARE(QueuePagesFixture::addUser(db.path(), "clerk", "Carl Clerk", {"reviewer"}), QString());
        WorkflowService service(db.path());
        QVERIFY(service.login("clerk", QString::fromLatin1(QueuePagesFixture::password)).ok);
        QueuePagesAskUser ask;

        auto *dashboard = new DashboardPage(&service, nullptr, &ask);
        dashboard->refresh();
        // qWait keeps the event loop running, so work posted to this thread can be delivered while
        // the test waits.
        while (dashboard->isReading())
            QTest::qWait(5);
        auto *incidents = new IncidentsPage(&service, nullptr, &ask);
        incidents->refresh();
        auto *exams = new ExamsPage(&service, nullptr, nullptr, &ask);
        exams->refresh();
        auto *findings = new FindingsPage(&service, nullptr, &ask);
        findings->refresh();
        while (findings->isReading())
            QTest::qWait(5);
        auto *reports = new ReportsPage(&service, nullptr, &ask);
        reports->refresh();
        // The Incidents, Exams and Reports pages read on their workers.
        while (incidents->isSearching() || exams->isSearching() || reports->isReading())
            QTest::qWait(5);
        // Row 0 is the newest snapshot, number 2. Selecting it fills the preview, which gives the
        // Reports picture real content.
        reports->findChild<QTableWidget *>(QStringLiteral("savedReportQueueTable"))->setCurrentCell(0, 0);
        QVERIFY(reports->findChild<QTextBrowser *>(QStringLiteral("savedReportQueuePreview"))
                    ->toPlainText()
                    .contains(QueuePagesFixture::snapshotHeading(2)));
        const QList<QPair<QWidget *, QString>> pages = {
            {dashboard, QStringLiteral("dashboard")}, {incidents, QStringLiteral("incidents")},
            {exams, QStringLiteral("exams")},         {findings, QStringLiteral("findings")},
            {reports, QStringLiteral("reports")},
        };
        for (const auto &page : pages) {
            // Takes over the parentless page, so it is destroyed at the end of its turn, also when
            // a failed check returns early.
            std::unique_ptr<QWidget> owned(page.first);
            QCOMPARE(page.first->layoutDirection(), direction);
            // Tables stay left to right in every language; each cell (ids, dates, Hebrew) keeps its own direction.
            for (QTableWidget *table : page.first->findChildren<QTableWidget *>()) {
                QCOMPARE(table->layoutDirection(), Qt::LeftToRight);
                QVERIFY(qobject_cast<CellTextDirectionDelegate *>(table->itemDelegate()));
                // Only the dashboard may have an empty table. On the other four pages an empty
                // table fails and the message names the page.
                QVERIFY2(table->rowCount() > 0 || page.second == QLatin1String("dashboard"),
                         qPrintable(page.second));
            }
            page.first->resize(1400, page.second == QLatin1String("dashboard") ? 1000 : 640);
            page.first->show();
            QVERIFY(QTest::qWaitForWindowExposed(page.first));
            saveScreenshot(page.first, QStringLiteral("queue-%1-%2").arg(page.second, language));
        }
        QVERIFY(ask.shown.isEmpty());
    }
};

QTEST_MAIN(tst_QueuePageShots)
#include "tst_QueuePageShots.moc"

/*
 * Checks the dashboard page from outside, through its widgets and signals, against a test database
 * that init() seeds anew for each test. The tests change rows with SQL, refresh the page or click
 * a button, and then wait, because the page reads on a worker and the answer reaches it later
 * through the event loop. Messages the page raises are recorded in m_ask, where a test can count
 * them and compare their text. Widgets are found by their visible title or text, which ties these
 * tests to the page's wording.
 */
#include "QueuePagesAskUser.h"
#include "PagesDroppedWhileReading.h"
#include "QueuePagesFixture.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ui/DashboardPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// Qt Test runs init() before and cleanup() after each test function, so no test sees the rows,
// messages or page of another.
class tst_DashboardPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // The order of these members follows dependence: the page receives raw pointers to the service
    // and to m_ask, so both must outlive it. Destruction in reverse order of declaration keeps
    // that rule even without cleanup().
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<QueuePagesAskUser> m_ask;
    std::unique_ptr<DashboardPage> m_page;

    // Finds a table through the title of the group box around it. The result is null when no title
    // matches exactly, and the tests use it directly, so a title changed on the page has to be
    // changed here as well.
    QTableWidget *table(const char *title) const
    {
        for (QGroupBox *box : m_page->findChildren<QGroupBox *>())
            if (box->title() == QLatin1String(title))
                return box->findChild<QTableWidget *>();
        return nullptr;
    }
    QPushButton *button(const char *text) const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }
    // Collects the text of each label inside the summary box, in the order findChildren gives. It
    // reads widgets and not the database, so it returns what the last answer shown had put there.
    QStringList counterTexts() const
    {
        QStringList texts;
        for (QGroupBox *box : m_page->findChildren<QGroupBox *>())
            if (box->title() == QLatin1String("Oversight Summary"))
                for (QLabel *label : box->findChildren<QLabel *>())
                    texts << label->text();
        return texts;
    }
    // Refreshes the page and waits for the worker's answer on it.
    static void refreshed(DashboardPage *page)
    {
        page->refresh();
        while (page->isReading())
            QTest::qWait(5);
    }
    // Waits for the answer of Continue Draft Case, which looks on the page's worker.
    static void draftLookedFor(DashboardPage *page)
    {
        while (page->isFindingDraft())
            QTest::qWait(5);
    }
    // visualRect gives viewport coordinates, so the events go to the viewport and not to the table
    // itself. The row must lie in the visible part of the table, otherwise the centre of its cell
    // is no place to click.
    void doubleClick(QTableWidget *t, int row)
    {
        const QRect cell = t->visualRect(t->model()->index(row, 1));
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell.center());
    }

private slots:
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        // seedOffice returns an error text, so an empty string means success;
        // ServiceTestSupport::exec is checked the same way throughout.
        QCOMPARE(QueuePagesFixture::seedOffice(m_db->path()), QString());
        m_service = std::make_unique<WorkflowService>(m_db->path());
        m_ask = std::make_unique<QueuePagesAskUser>();
        m_page = std::make_unique<DashboardPage>(m_service.get(), nullptr, m_ask.get());
        // The height gives the stacked tables room, which matters to the tests that click at a
        // row's position on screen.
        m_page->resize(1200, 2400);
        // Each test therefore starts with the seeded rows already shown and no read running.
        refreshed(m_page.get());
    }

    void cleanup()
    {
        // The page goes first because it holds pointers to the other objects, and the database
        // goes last because the service was opened on its path.
        m_page.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    void countersAndTablesAfterConstruction()
    {
        const QStringList counters = counterTexts();
        // The size check pins the number of labels in the box, so an added or lost counter fails
        // here even if the four texts below still match.
        QCOMPARE(counters.size(), 10);
        QVERIFY(counters.contains(QStringLiteral("Cases stalled in pretest/questions: 1")));
        QVERIFY(counters.contains(QStringLiteral("Recently finalized reports on record: 1")));
        QVERIFY(counters.contains(QStringLiteral("Cases stalled in findings: 1")));
        QVERIFY(counters.contains(QStringLiteral("Material reviewed-change cases awaiting attention: 0")));
        QCOMPARE(table("Recent Incidents")->rowCount(), 3);
        // Column 0 carries the incident id under Qt::UserRole, and the newest incident leads: row
        // 0 holds incident 3 of the three seeded.
        QCOMPARE(table("Recent Incidents")->item(0, 0)->data(Qt::UserRole).toInt(), 3);
        QCOMPARE(table("Incidents Needing Issue Definition")->rowCount(), 2);
        QCOMPARE(table("Question Sets Pending Review")->item(0, 1)->text(), QStringLiteral("1"));
        QCOMPARE(table("Reports / Findings Needing Attention")->item(0, 1)->text(),
                 QStringLiteral("Limitations / recommendations incomplete"));
        QVERIFY(!(table("Recent Incidents")->item(0, 1)->flags() & Qt::ItemIsEditable));
    }

    void emptyDatabaseShowsZeros()
    {
        // Database, service and page are locals declared in this order so that they are destroyed
        // in reverse, the page before what it reads from.
        WorkflowTestDatabase empty;
        QVERIFY(empty.isValid());
        WorkflowService service(empty.path());
        DashboardPage page(&service, nullptr, m_ask.get());
        refreshed(&page);
        int labels = 0;
        for (QLabel *label : page.findChildren<QLabel *>())
            if (label->text().endsWith(QLatin1String(": 0")))
                ++labels;
        QCOMPARE(labels, 10);
        for (QTableWidget *t : page.findChildren<QTableWidget *>())
            QCOMPARE(t->rowCount(), 0);
        // An empty office is a valid answer and not a failure, so no message may appear.
        QVERIFY(m_ask->shown.isEmpty());
    }

    void startButtons()
    {
        QSignalSpy created(m_page.get(), &DashboardPage::newCaseRequested);
        QSignalSpy existing(m_page.get(), &DashboardPage::openExistingRequested);
        QSignalSpy review(m_page.get(), &DashboardPage::reviewQueueRequested);
        QSignalSpy exams(m_page.get(), &DashboardPage::examsRequested);
        QSignalSpy findings(m_page.get(), &DashboardPage::findingsRequested);
        QSignalSpy reports(m_page.get(), &DashboardPage::reportsRequested);
        QSignalSpy draft(m_page.get(), &DashboardPage::continueDraftRequested);
        // Continue Draft Case is clicked with the rest but left out of the count below, since its
        // signal comes only after the worker has looked for a draft.
        for (const char *text : {"New Case", "Open Existing Case", "Resume Pretest Review", "Resume Exam",
                                 "Findings Queue", "Reports", "Continue Draft Case"})
            button(text)->click();
        for (QSignalSpy *spy : {&created, &existing, &review, &exams, &findings, &reports})
            QCOMPARE(spy->count(), 1);
        draftLookedFor(m_page.get());
        // The newest incident whose status is "draft" or empty.
        QCOMPARE(draft.count(), 1);
        // value(0) gives an empty list when nothing was emitted, so a missing signal fails the
        // comparison instead of reading past the end.
        QCOMPARE(draft.value(0), QVariantList({2}));
    }

    void continueDraftWithoutDraft()
    {
        // The stored status is compared with regard to case: 'Draft' with a capital does not count
        // as a draft, which leaves the office without one.
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), "UPDATE incidents SET case_status = 'Draft' WHERE incident_id = 2;"),
                 QString());
        QSignalSpy draft(m_page.get(), &DashboardPage::continueDraftRequested);
        button("Continue Draft Case")->click();
        draftLookedFor(m_page.get());
        QCOMPARE(draft.count(), 0);
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().title, QStringLiteral("Dashboard"));
        QCOMPARE(m_ask->shown.first().text, QStringLiteral("No draft incidents are available right now."));
        // An empty status does count as a draft, so incident 1 is now found by the same button.
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), "UPDATE incidents SET case_status = '' WHERE incident_id = 1;"),
                 QString());
        button("Continue Draft Case")->click();
        draftLookedFor(m_page.get());
        QCOMPARE(draft.value(0), QVariantList({1}));
    }

    // Continue Draft Case looks over every incident, not only the newest 5,000 a list holds, and
    // on the page's worker: the click returns with the button waiting, before any answer; a second
    // click meanwhile does nothing more.
    void continueDraftFindsADraftBeyondTheListAndAnswersLater()
    {
        // The three seeded incidents are made active and 5001 active ones are added. The smallest
        // id then has 2 + 5001 = 5003 newer incidents before it, well beyond a list of 5,000.
        QCOMPARE(ServiceTestSupport::exec(
                     m_db->path(),
                     "UPDATE incidents SET case_status = 'active';"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
                     "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary, case_status) "
                     "SELECT printf('L-%05d', i), 'Later '||i, 'specific_issue', 'Summary', 'active' FROM n;"),
                 QString());
        const QString oldestDraft = ServiceTestSupport::scalar(m_db->path(), "SELECT MIN(incident_id) FROM incidents");
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), QStringLiteral("UPDATE incidents SET case_status = 'draft' "
                                                                       "WHERE incident_id = %1;").arg(oldestDraft)),
                 QString());
        QSignalSpy draft(m_page.get(), &DashboardPage::continueDraftRequested);
        QPushButton *continueDraft = button("Continue Draft Case");
        continueDraft->click();
        // No events are handled between the click and these checks, so they see the page while the
        // answer is still outstanding.
        QCOMPARE(draft.count(), 0);
        QVERIFY(m_page->isFindingDraft());
        QVERIFY(!continueDraft->isEnabled());
        // QPushButton ignores click() while disabled, so this adds no second search; the single
        // signal counted below confirms it.
        continueDraft->click();
        draftLookedFor(m_page.get());
        QVERIFY(continueDraft->isEnabled());
        QCOMPARE(draft.count(), 1);
        QCOMPARE(draft.value(0), QVariantList({oldestDraft.toInt()}));
        QVERIFY(m_ask->shown.isEmpty());
    }

    // The double-clicked table decides, even when an earlier table keeps a current row.
    void doubleClickOpensTheClickedRow()
    {
        m_page->show();
        // The window has to be laid out and exposed before cell rectangles and mouse events can be
        // relied on.
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        QTableWidget *recent = table("Recent Incidents");
        QTableWidget *issues = table("Incidents Needing Issue Definition");
        // Leaves a current row in another table. If the page took its incident from there, the
        // next double-click would open 3 and not 2.
        recent->setCurrentCell(0, 0); // incident 3
        QSignalSpy open(m_page.get(), &DashboardPage::openIncidentRequested);
        doubleClick(issues, 1); // incident 2
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.first(), QVariantList({2}));
        doubleClick(recent, 2); // incident 1
        QCOMPARE(open.count(), 2);
        QCOMPARE(open.last(), QVariantList({1}));
    }

    // A refresh refills the rows in place: each row shows and opens its own incident, whether the
    // tables grow or shrink, and nothing stays selected from before.
    void refreshShowsTheNewRowsInPlace()
    {
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        QTableWidget *issues = table("Incidents Needing Issue Definition");
        QTableWidget *recent = table("Recent Incidents");
        QCOMPARE(issues->rowCount(), 2);
        // Row 1 is the row about to disappear, so the checks after the refresh show that neither
        // the current cell nor the selection moves on to a remaining row.
        issues->setCurrentCell(1, 0);
        // Incident 3 gets a primary issue: only incident 2 still needs one.
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), "INSERT INTO incident_issues (incident_id, issue_code, "
                                                        "issue_title, issue_type, issue_statement, action_verb, "
                                                        "target_object, status_code) VALUES (3, 'I3', 'Laptop', "
                                                        "'theft', 'Whether he took the laptop.', 'took', 'laptop', "
                                                        "'primary');"),
                 QString());
        refreshed(m_page.get());
        QCOMPARE(issues->rowCount(), 1);
        QCOMPARE(issues->item(0, 0)->text(), QStringLiteral("C-2026-002"));
        // Row 0 belonged to incident 3 before. Both its text and its stored id must change, or the
        // row would show one incident and open another.
        QCOMPARE(issues->item(0, 0)->data(Qt::UserRole).toInt(), 2);
        QVERIFY(!issues->currentIndex().isValid());
        QVERIFY(issues->selectionModel()->selectedIndexes().isEmpty());
        // A newer incident without issues: it leads the recent incidents and needs one.
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), "INSERT INTO incidents (incident_id, case_number, "
                                                        "incident_title, incident_type, allegation_summary, case_status) VALUES (4, "
                                                        "'C-2026-004', 'Broken window', 'damage', 'Glass.', 'active');"),
                 QString());
        refreshed(m_page.get());
        QCOMPARE(recent->rowCount(), 4);
        QCOMPARE(issues->rowCount(), 2);
        const QStringList firstRow{issues->item(0, 0)->text(), issues->item(0, 1)->text(), issues->item(0, 2)->text()};
        QCOMPARE(firstRow, QStringList({"C-2026-004", "Broken window", "Needs primary issue"}));
        QCOMPARE(issues->item(0, 0)->data(Qt::UserRole).toInt(), 4);
        QCOMPARE(issues->item(1, 0)->data(Qt::UserRole).toInt(), 2);
        // Newest first with ids 4 to 1: row 0 holds 4 - 0 = 4 and row 3 holds 4 - 3 = 1.
        for (int row = 0; row < recent->rowCount(); ++row)
            QCOMPARE(recent->item(row, 0)->data(Qt::UserRole).toInt(), 4 - row);
        QSignalSpy open(m_page.get(), &DashboardPage::openIncidentRequested);
        doubleClick(issues, 1);
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.first(), QVariantList({2}));
    }

    // The read runs on the worker: the rows shown stay until its answer, only the newest
    // refresh's answer is shown, and a page closed while it reads goes without it.
    void refreshReadsOnTheWorker()
    {
        QTableWidget *recent = table("Recent Incidents");
        QCOMPARE(recent->rowCount(), 3);
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), "INSERT INTO incidents (incident_id, case_number, "
                                                        "incident_title, incident_type, allegation_summary, case_status) VALUES (4, "
                                                        "'C-2026-004', 'Broken window', 'damage', 'Glass.', 'active');"),
                 QString());
        QSignalSpy shown(m_page.get(), &DashboardPage::refreshed);
        m_page->refresh();
        QVERIFY(m_page->isReading());
        // Incident 4 is already stored, yet three rows remain, because the answer has not been
        // handled yet.
        QCOMPARE(recent->rowCount(), 3);
        // Asked while the first read is still running, this request replaces it; one refreshed
        // signal is expected for the two calls.
        m_page->refresh();
        QVERIFY(shown.wait(60000));
        QCOMPARE(recent->rowCount(), 4);
        QVERIFY(!m_page->isReading());
        // No second answer follows for the refresh that was replaced.
        QTest::qWait(50);
        QCOMPARE(shown.count(), 1);

        dropPagesWhileReading<DashboardPage>(m_service.get(), m_ask.get());
        QVERIFY(m_ask->shown.isEmpty());
    }

    // Renaming the table makes the read fail. The page must then give one warning and leave its
    // counters and rows as they were, not blank them.
    void unreadableListKeepsThePage()
    {
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), "ALTER TABLE incidents RENAME TO incidents_gone;"),
                 QString());
        // Taken after the rename but before the refresh: the labels still hold the last good
        // answer.
        const QStringList before = counterTexts();
        refreshed(m_page.get());
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().kind, QStringLiteral("warning"));
        QCOMPARE(m_ask->shown.first().title, QStringLiteral("Dashboard"));
        QCOMPARE(counterTexts(), before);
        QCOMPARE(table("Recent Incidents")->rowCount(), 3);
    }
};

// The test class has Q_OBJECT and is defined in a source file, so the moc output must be included
// after it for the slots to be found.
QTEST_MAIN(tst_DashboardPage)
#include "tst_DashboardPage.moc"

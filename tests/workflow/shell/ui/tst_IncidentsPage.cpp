#include "QueuePagesAskUser.h"
#include "QueuePagesFixture.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/shell/ui/IncidentsPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <memory>

class tst_IncidentsPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<QueuePagesAskUser> m_ask;
    std::unique_ptr<IncidentsPage> m_page;

    QTableWidget *table() const { return m_page->findChild<QTableWidget *>(); }
    QPushButton *button(const char *text) const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }
    // Types into the search field and waits for the page's worker to answer.
    void typeSearch(const QString &text)
    {
        QLineEdit *field = m_page->findChild<QLineEdit *>();
        if (field->text() == text)
            return;
        QSignalSpy shown(m_page.get(), &IncidentsPage::searchShown);
        field->setText(text);
        while (m_page->isSearching())
            shown.wait(1000);
    }
    // Waits until the page's read on its worker has answered.
    static void settle(IncidentsPage *page)
    {
        QSignalSpy shown(page, &IncidentsPage::searchShown);
        while (page->isSearching())
            shown.wait(1000);
    }
    // Refreshes the page and waits for the worker's answer.
    void refreshed()
    {
        m_page->refresh();
        settle(m_page.get());
    }
    QStringList shownCases() const
    {
        QStringList cases;
        for (int row = 0; row < table()->rowCount(); ++row)
            cases << table()->item(row, 0)->text();
        return cases;
    }

private slots:
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        QCOMPARE(QueuePagesFixture::seedOffice(m_db->path()), QString());
        m_service = std::make_unique<WorkflowService>(m_db->path());
        m_ask = std::make_unique<QueuePagesAskUser>();
        m_page = std::make_unique<IncidentsPage>(m_service.get(), nullptr, m_ask.get());
        // The page reads nothing until the shell shows it.
        QCOMPARE(table()->rowCount(), 0);
        QVERIFY(!m_page->isSearching());
        refreshed();
    }

    void cleanup()
    {
        m_page.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    void listsEveryIncidentWithItsReadiness()
    {
        QCOMPARE(shownCases(), QStringList({"C-2026-003", "C-2026-002", "C-2026-001"}));
        QCOMPARE(table()->item(0, 0)->data(Qt::UserRole).toInt(), 3);
        QCOMPARE(table()->item(2, 4)->text(), QStringLiteral("Haifa"));
        // Type and status by their vocabulary labels; a code the vocabulary lacks as stored.
        QCOMPARE(table()->item(2, 3)->text(), QStringLiteral("Active"));
        QCOMPARE(table()->item(1, 3)->text(), QStringLiteral("Draft"));
        QCOMPARE(table()->item(0, 3)->text(), QStringLiteral("closed"));
        QCOMPARE(table()->item(2, 2)->text(), QStringLiteral("theft"));
        QCOMPARE(table()->item(2, 5)->text(), QStringLiteral("2026-11-02 09:15"));
        QCOMPARE(table()->item(0, 6)->text(), QStringLiteral("Needs issue"));
        QCOMPARE(table()->item(0, 7)->text(), QStringLiteral("Needs questions"));
        QCOMPARE(table()->item(1, 6)->text(), QStringLiteral("Draft issues only"));
        QCOMPARE(table()->item(1, 7)->text(), QStringLiteral("Reviewed"));
        QCOMPARE(table()->item(2, 6)->text(), QStringLiteral("Primary ready"));
        QCOMPARE(table()->item(2, 7)->text(), QStringLiteral("Approved"));
        QVERIFY(!(table()->item(1, 1)->flags() & Qt::ItemIsEditable));
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("cases");
        QTest::newRow("blank") << "   " << QStringList{"C-2026-003", "C-2026-002", "C-2026-001"};
        QTest::newRow("city in capitals with spaces") << "  HAIFA " << QStringList{"C-2026-001"};
        QTest::newRow("case end and title start") << "002 vehicle" << QStringList{"C-2026-002"};
        QTest::newRow("type") << "theft" << QStringList{"C-2026-003", "C-2026-001"};
        QTest::newRow("reported only") << "2026-11-02" << QStringList();
        QTest::newRow("readiness only") << "primary ready" << QStringList();
    }

    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, cases);
        typeSearch(text);
        QCOMPARE(shownCases(), cases);
    }

    // Each key returns at once: the search runs on the page's worker with a connection of its own,
    // and only the answer for the text as it stands is shown; the answers for the keys before it
    // are dropped, never shown, even where they come last.
    void typingAnswersEachKeyAndShowsOnlyTheNewest()
    {
        QSignalSpy shown(m_page.get(), &IncidentsPage::searchShown);
        QLineEdit *field = m_page->findChild<QLineEdit *>();
        for (const char *typed : {"h", "ha", "hai", "haif", "haifa"}) {
            field->setText(QLatin1String(typed));
            QVERIFY(m_page->isSearching());
            QCOMPARE(shownCases(), QStringList({"C-2026-003", "C-2026-002", "C-2026-001"}));
        }
        QCOMPARE(shown.count(), 0);
        while (m_page->isSearching())
            shown.wait(1000);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("haifa"));
        QCOMPARE(shownCases(), QStringList{"C-2026-001"});
        // Nothing older comes after.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shownCases(), QStringList{"C-2026-001"});
    }

    // A refresh or filter applied by the shell is newer than a typed search still on its way:
    // that search's answer is dropped.
    void refreshOutrunsATypedSearch()
    {
        QSignalSpy shown(m_page.get(), &IncidentsPage::searchShown);
        m_page->findChild<QLineEdit *>()->setText(QStringLiteral("haifa"));
        QVERIFY(m_page->isSearching());
        m_page->applyFilter(QStringLiteral("theft"));
        QVERIFY(!m_page->isSearching());
        QCOMPARE(shownCases(), QStringList({"C-2026-003", "C-2026-001"}));
        QCOMPARE(shown.count(), 1);
        // The worker runs in order: once a later search is answered, the dropped one has ended,
        // and its answer was never shown.
        m_page->findChild<QLineEdit *>()->setText(QStringLiteral("c-2026-00"));
        while (m_page->isSearching())
            shown.wait(1000);
        QCOMPARE(shown.count(), 2);
        QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("theft"));
        QCOMPARE(shown.at(1).at(0).toString(), QStringLiteral("c-2026-00"));
        QCOMPARE(shownCases(), QStringList({"C-2026-003", "C-2026-002", "C-2026-001"}));
    }

    // The page is closed while its search runs: nothing is shown or touched after.
    void closedWhileSearching()
    {
        m_page->findChild<QLineEdit *>()->setText(QStringLiteral("haifa"));
        QVERIFY(m_page->isSearching());
        m_page.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(m_ask->shown.isEmpty());
    }

    // A refresh returns before its read: the rows shown stay until the worker's answer, which then
    // shows the stored incidents.
    void refreshShowsItsAnswerWhenItComes()
    {
        QCOMPARE(ServiceTestSupport::exec(m_db->path(),
                                          "INSERT INTO incidents (incident_id, case_number, incident_title, "
                                          "incident_type, allegation_summary) VALUES (9, 'C-2026-009', "
                                          "'Late arrival', 'theft', 'x');"),
                 QString());
        QSignalSpy shown(m_page.get(), &IncidentsPage::searchShown);
        m_page->refresh();
        QVERIFY(m_page->isSearching());
        QCOMPARE(shown.count(), 0);
        QCOMPARE(shownCases(), QStringList({"C-2026-003", "C-2026-002", "C-2026-001"}));
        settle(m_page.get());
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shownCases(), QStringList({"C-2026-009", "C-2026-003", "C-2026-002", "C-2026-001"}));
        QCOMPARE(table()->item(0, 0)->data(Qt::UserRole).toInt(), 9);
        QCOMPARE(table()->item(0, 6)->text(), QStringLiteral("Needs issue"));
        QVERIFY(m_ask->shown.isEmpty());
    }

    // Of reads asked one after another, only the newest one's answer shows, once: an older
    // refresh or search never overwrites it.
    void onlyTheNewestReadShows()
    {
        QSignalSpy shown(m_page.get(), &IncidentsPage::searchShown);
        QLineEdit *field = m_page->findChild<QLineEdit *>();
        m_page->refresh();
        QCOMPARE(ServiceTestSupport::exec(m_db->path(),
                                          "INSERT INTO incidents (incident_id, case_number, incident_title, "
                                          "incident_type, allegation_summary) VALUES (9, 'C-2026-009', "
                                          "'Late arrival', 'theft', 'x');"),
                 QString());
        m_page->refresh();
        settle(m_page.get());
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shownCases().first(), QStringLiteral("C-2026-009"));

        // A refresh asked before a typed search is older than it.
        m_page->refresh();
        field->setText(QStringLiteral("haifa"));
        settle(m_page.get());
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 2);
        QCOMPARE(shown.last().at(0).toString(), QStringLiteral("haifa"));
        QCOMPARE(shownCases(), QStringList{"C-2026-001"});

        // A search typed before a refresh: the refresh reads the text as it stands.
        field->setText(QStringLiteral("late"));
        m_page->refresh();
        settle(m_page.get());
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 3);
        QCOMPARE(shown.last().at(0).toString(), QStringLiteral("late"));
        QCOMPARE(shownCases(), QStringList{"C-2026-009"});
        QVERIFY(m_ask->shown.isEmpty());
    }

    void destroyedWhileRefreshing_data()
    {
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("readable list") << false;
        QTest::newRow("unreadable list") << true;
    }

    // The page goes while its refresh runs: no answer, box or cell comes after.
    void destroyedWhileRefreshing()
    {
        QFETCH(bool, unreadable);
        if (unreadable)
            QCOMPARE(ServiceTestSupport::exec(m_db->path(), "ALTER TABLE incidents RENAME TO incidents_gone;"),
                     QString());
        m_page->refresh();
        QVERIFY(m_page->isSearching());
        m_page.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(m_ask->shown.isEmpty());
    }

    // Typing searches the stored incidents, not the rows the last refresh read.
    void typingSearchesTheStoredIncidents()
    {
        QCOMPARE(ServiceTestSupport::exec(m_db->path(),
                                          "INSERT INTO incidents (incident_id, case_number, incident_title, "
                                          "incident_type, allegation_summary) VALUES (9, 'C-2026-009', "
                                          "'Late arrival', 'theft', 'x');"),
                 QString());
        m_page->applyFilter(QStringLiteral("late arr"));
        QCOMPARE(shownCases(), QStringList{"C-2026-009"});
        QVERIFY(m_ask->shown.isEmpty());
    }

    // Past the newest incidents the list holds, a search still finds the oldest and it opens; the
    // cut list says so, the found one does not.
    void searchFindsTheOldestPastTheListCap()
    {
        QCOMPARE(QueuePagesFixture::addNewerIncidents(m_db->path(), 5001, false), QString());
        refreshed();
        QCOMPARE(table()->rowCount(), 5000);
        QVERIFY(!shownCases().contains(QStringLiteral("C-2026-001")));
        auto *notice = m_page->findChild<QLabel *>(QStringLiteral("officeListCut"));
        QVERIFY(notice && !notice->isHidden());
        QCOMPARE(notice->text(), QStringLiteral("Showing the newest 5000 of 5004 — refine the search"));
        m_page->resize(1200, 600);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        saveScreenGrab(m_page.get(), QStringLiteral("incidents-cut-list"));

        typeSearch(QStringLiteral(" c-2026-001 "));
        QCOMPARE(shownCases(), QStringList{"C-2026-001"});
        QVERIFY(notice->isHidden());
        saveScreenGrab(m_page.get(), QStringLiteral("incidents-oldest-found"));
        QSignalSpy open(m_page.get(), &IncidentsPage::openIncidentRequested);
        table()->setCurrentCell(0, 1);
        button("Open Incident Workspace")->click();
        QCOMPARE(open.value(0), QVariantList({1}));

        typeSearch(QStringLiteral("c-new-0"));
        QCOMPARE(table()->rowCount(), 5000);
        QCOMPARE(notice->text(), QStringLiteral("Showing the newest 5000 of 5001 — refine the search"));
        QCOMPARE(shownCases().first(), QStringLiteral("C-NEW-05001"));
    }

    void openAndNew()
    {
        QSignalSpy open(m_page.get(), &IncidentsPage::openIncidentRequested);
        QSignalSpy created(m_page.get(), &IncidentsPage::newIncidentRequested);
        button("Open Incident Workspace")->click();
        QCOMPARE(open.count(), 0);
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().title, QStringLiteral("Incidents"));
        QCOMPARE(m_ask->shown.first().text, QStringLiteral("Please select an incident to open."));
        table()->setCurrentCell(1, 3);
        button("Open Incident Workspace")->click();
        QCOMPARE(open.value(0), QVariantList({2}));
        button("New Incident")->click();
        QCOMPARE(created.count(), 1);
    }

    // A failed refresh keeps the rows but empties the list: the next search shows nothing.
    void unreadableListWarns()
    {
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), "ALTER TABLE incidents RENAME TO incidents_gone;"),
                 QString());
        refreshed();
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().kind, QStringLiteral("warning"));
        QCOMPARE(m_ask->shown.first().title, QStringLiteral("Incidents"));
        QCOMPARE(table()->rowCount(), 3);
        m_page->applyFilter(QString());
        QCOMPARE(table()->rowCount(), 0);
    }

    void emptyDatabase()
    {
        WorkflowTestDatabase empty;
        QVERIFY(empty.isValid());
        WorkflowService service(empty.path());
        IncidentsPage page(&service, nullptr, m_ask.get());
        QCOMPARE(page.findChild<QTableWidget *>()->rowCount(), 0);
        QVERIFY(m_ask->shown.isEmpty());
        for (QPushButton *b : page.findChildren<QPushButton *>())
            if (b->text() == QLatin1String("Open Incident Workspace"))
                b->click();
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().text, QStringLiteral("Please select an incident to open."));
    }
};

QTEST_MAIN(tst_IncidentsPage)
#include "tst_IncidentsPage.moc"

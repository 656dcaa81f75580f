/*
 * Runs the administration page against a freshly seeded database for every test, with an
 * administrator signed in and questions and web links recorded. The tests drive the page through
 * its navigation list, its route keys and direct section requests, then compare the row, the
 * stacked widget and the table contents. Rows are often written straight into the database, so a
 * changed count shows that a section really read again. One test counts the statements that read
 * the whole office by tracing SQLite connections, which works only for connections opened after
 * the tracing is registered.
 */
#include "QueuePagesFixture.h"
#include "RecordingAskUser.h"
#include "UrlCatcher.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/admin/ui/AdminPage.h"
#include "workflow/admin/ui/CompanySetupPage.h"
#include "workflow/admin/ui/ControlledVocabularyPage.h"
#include "workflow/admin/ui/GovernanceDashboardPage.h"
#include "workflow/admin/ui/OperationalAnalyticsPage.h"
#include "workflow/admin/ui/WorkflowUsersPage.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/OnlineHelp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

#include <atomic>
#include <memory>
#include <sqlite3.h>

using ServiceTestSupport::exec;

namespace {

// Statements that read the whole office, on connections opened while tracing: the queue's read
// of the case persons, the analytics' read of the issues (on the analytics page's worker).
std::atomic<int> g_officePersonReads{0};

// Recognises the two reads by how their text begins, so a change to the leading columns of either
// query has to be repeated here, or the counts drop to zero. It runs on whichever thread executes
// the statement, which is why the counter is atomic.
int notePersonRead(unsigned, void *, void *, void *sql)
{
    // For a statement trace SQLite passes the SQL text as the last argument and the prepared
    // statement as the one before it.
    const QByteArray text(static_cast<const char *>(sql));
    if (text.startsWith("SELECT case_person_id, incident_id, first_name")
        || text.startsWith("SELECT incident_id, issue_id, issue_title, issue_type, issue_statement"))
        ++g_officePersonReads;
    return 0;
}

// SQLite calls this for each connection opened while it is registered as an automatic extension. A
// result other than SQLITE_OK would make opening that connection fail.
int traceConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, notePersonRead, nullptr);
    return SQLITE_OK;
}

// Item tables and model-backed ones alike.
QStringList tableTexts(const QTableView *table)
{
    // A QTableWidget is a QTableView with a built-in model, so going through the model covers both
    // kinds. A row with the cells "A" and "" becomes "A|", and a table without rows gives an empty
    // list.
    const QAbstractItemModel *model = table->model();
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data().toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

}

// Qt Test uses one object of this class for the whole run, so whatever a test must not inherit is
// rebuilt or emptied in init().
class tst_AdminPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // The page gets this as a bare pointer, so the service has to outlive m_page; both cleanup()
    // and the declaration order see to that.
    std::unique_ptr<WorkflowService> m_service;
    // Shared by all tests and by the extra pages some of them build; init() empties its record.
    RecordingAskUser m_ask;
    UrlCatcher m_urls;
    std::unique_ptr<AdminPage> m_page;

    // Found by object name, so renaming the list in the page breaks these tests.
    QListWidget *navigation() const { return m_page->findChild<QListWidget *>(QStringLiteral("officeAdminNavigation")); }
    QStackedWidget *stack() const { return m_page->findChild<QStackedWidget *>(); }
    // Takes the first table found below the widget and uses it unchecked, so the section has to be
    // built and hold a table.
    int tableRows(QWidget *page) const { return page->findChild<QTableWidget *>()->rowCount(); }
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == text && b->parent() == m_page.get())
                return b;
        return nullptr;
    }
    // Sections are built late, so this may be called only after the vocabulary section was shown
    // or requested; before that there is no such child to find.
    int vocabularyRows() const { return m_page->findChild<ControlledVocabularyPage *>()->findChild<QTableWidget *>()->rowCount(); }
    int userRows() const { return m_page->findChild<WorkflowUsersPage *>()->findChild<QTableWidget *>()->rowCount(); }

private slots:
    // The schemes are caught for the whole run, so that a click on a help button ends up in
    // m_urls.opened, where the help test reads it.
    void initTestCase()
    {
        m_urls.catchSchemes({"https", "http"});
    }
    void cleanupTestCase()
    {
        m_urls.release();
    }

    // Runs before every test and every data row. The order matters: the user must be in the
    // database before the login, and the login must succeed before the page is built on the
    // service.
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        // The fixture returns an error text, empty on success; comparing it with an empty string
        // puts that text into the failure output.
        QCOMPARE(QueuePagesFixture::seedOffice(m_db->path()), QString());
        QCOMPARE(QueuePagesFixture::addUser(m_db->path(), "ada", "Ada Admin", {"admin", "supervisor"}), QString());
        m_service = std::make_unique<WorkflowService>(m_db->path());
        QVERIFY(m_service->login("ada", QString::fromLatin1(QueuePagesFixture::password)).ok);
        m_ask.asked.clear();
        m_urls.opened.clear();
        m_page = std::make_unique<AdminPage>(m_service.get(), nullptr, &m_ask);
    }

    // Takes things down in the reverse order of init(): the page uses the service, and the service
    // works on the database file.
    void cleanup()
    {
        m_page.reset();
        m_service.reset();
        m_db.reset();
    }

    // Rows count from 0, so the fourteenth section, the company, is row 13.
    void opensOnCompanyWithFourteenSections()
    {
        QCOMPARE(navigation()->count(), 14);
        QCOMPARE(stack()->count(), 14);
        QCOMPARE(navigation()->currentRow(), 13);
        QCOMPARE(stack()->currentIndex(), 13);
        QCOMPARE(m_page->currentSectionKey(), QStringLiteral("Company & Administrator"));
        QCOMPARE(navigation()->width(), 260);
        const QStringList keys{"Manuals", "Controlled Vocabulary", "Governance Dashboard", "Operational Analytics",
                               "Question Rules", "Workflow Policy Controls", "Reviewed Change Escalations",
                               "Issue Templates", "Question Templates", "Jurisdiction Rules", "Workflow Users / Roles",
                               "Examiner / System Settings", "System Health / Backup / Sync", "Company & Administrator"};
        // The key is stored under Qt::UserRole apart from the visible label, and the position in
        // this list is the row number the other tests use.
        for (int row = 0; row < 14; ++row) {
            QCOMPARE(navigation()->item(row)->data(Qt::UserRole).toString(), keys.at(row));
            auto *area = qobject_cast<QScrollArea *>(stack()->widget(row));
            QVERIFY(area);
            QCOMPARE(area->objectName(), QStringLiteral("officeAdminSection"));
        }
    }

    // Opening the page builds the section it shows alone; the others are built when first shown,
    // read then if the page was reloaded before, and kept.
    void buildsASectionWhenFirstShown()
    {
        // Each stack entry is a scroll area that exists from the start; a null inner widget means
        // the section is not built yet.
        for (int row = 0; row < 13; ++row)
            QVERIFY2(!qobject_cast<QScrollArea *>(stack()->widget(row))->widget(), qPrintable(QString::number(row)));
        QVERIFY(!m_page->findChild<WorkflowUsersPage *>());
        QVERIFY(!m_page->findChild<GovernanceDashboardPage *>());
        QVERIFY(qobject_cast<CompanySetupPage *>(qobject_cast<QScrollArea *>(stack()->widget(13))->widget()));

        // Not reloaded yet: a section shown reads only if it reads on selection, as it always did.
        navigation()->setCurrentRow(4);
        auto *rules = qobject_cast<QScrollArea *>(stack()->widget(4))->widget();
        QVERIFY(rules);
        // Asking for a section that is already built must return the same widget, not a second
        // one.
        QCOMPARE(m_page->section(4), rules);
        QCOMPARE(tableRows(rules), 0);

        // Written past the service, so the open page cannot know of the new row until it reads
        // again.
        QCOMPARE(exec(m_db->path(), "INSERT INTO question_rules (rule_name, rule_type, severity, pattern_text, "
                                    "message_text, active_flag) VALUES ('N', 'banned_word', 'block', 'p', 'm', 1)"),
                 QString());
        QCOMPARE(exec(m_db->path(), "INSERT INTO jurisdiction_rules (jurisdiction_code, use_case_type, rule_summary) "
                                    "VALUES ('XX', 'criminal', 'Added')"),
                 QString());
        m_page->reloadAll();
        QCOMPARE(tableRows(rules), 1);
        // Built after the reload, it reads then.
        QVERIFY(!qobject_cast<QScrollArea *>(stack()->widget(9))->widget());
        // Building a section on request must not navigate: the stack still shows row 4 afterwards.
        QWidget *jurisdictions = m_page->section(9);
        QVERIFY(jurisdictions);
        QVERIFY(tableRows(jurisdictions) > 0);
        QCOMPARE(stack()->currentIndex(), 4);
        navigation()->setCurrentRow(9);
        QCOMPARE(m_page->section(9), jurisdictions);
        // The section's parent is the scroll area's viewport, and the viewport's parent is the
        // scroll area, hence the two steps up.
        QCOMPARE(stack()->currentWidget(), jurisdictions->parentWidget()->parentWidget());
        // The rows just outside 0 to 13 give null instead of a section.
        QVERIFY(!m_page->section(14));
        QVERIFY(!m_page->section(-1));
    }

    // Routes match exactly, so a capital letter or a leading space is refused. A refused route
    // expects row 13 because the page opens there and has to stay. Note that "settings" leads to
    // row 1, the controlled vocabulary, and not to row 11, whose key mentions settings.
    void showSectionTakesOnlyTheFourRouteKeys_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("row");
        QTest::newRow("company") << "company" << true << 13;
        QTest::newRow("users") << "users" << true << 10;
        QTest::newRow("settings") << "settings" << true << 1;
        QTest::newRow("backup") << "backup" << true << 12;
        QTest::newRow("Users") << "Users" << false << 13;
        QTest::newRow("padded") << " users" << false << 13;
        QTest::newRow("empty") << "" << false << 13;
        QTest::newRow("people") << "people" << false << 13;
    }
    void showSectionTakesOnlyTheFourRouteKeys()
    {
        QFETCH(QString, route);
        QFETCH(bool, known);
        QFETCH(int, row);
        QCOMPARE(m_page->showSection(route), known);
        QCOMPARE(navigation()->currentRow(), row);
        QCOMPARE(stack()->currentIndex(), row);
    }

    // A route to the section already shown reloads it; selecting a section without reload does not.
    void reloadOnSelectionAndOnRoute()
    {
        QVERIFY(m_page->showSection(QStringLiteral("users")));
        const int users = userRows();
        QVERIFY(users > 0);
        QCOMPARE(QueuePagesFixture::addUser(m_db->path(), "newbie", "New Bie", {"examiner"}), QString());
        // The row does not change here, so the new user can appear only if the route itself
        // triggers a reload.
        QVERIFY(m_page->showSection(QStringLiteral("users")));
        QCOMPARE(userRows(), users + 1);

        QVERIFY(m_page->showSection(QStringLiteral("settings")));
        const int values = vocabularyRows();
        QCOMPARE(exec(m_db->path(), "INSERT INTO workflow_lookup_values (category_key, value_code, display_label, "
                                    "active_flag, sort_order) VALUES ('issue_type', 'piracy', 'Piracy', 1, 99)"),
                 QString());
        // Setting the current row to the value it already has emits no change, so the test leaves
        // the section and comes back. This also builds the rules section whose table is looked up
        // below.
        navigation()->setCurrentRow(4);
        navigation()->setCurrentRow(1);
        QCOMPARE(vocabularyRows(), values + 1);

        // Question rules are not reloaded when selected, only by reloadAll.
        auto *rules = stack()->widget(4)->findChild<QTableWidget *>();
        const int ruleRows = rules->rowCount();
        QCOMPARE(exec(m_db->path(), "INSERT INTO question_rules (rule_name, rule_type, severity, pattern_text, "
                                    "message_text, active_flag) VALUES ('N', 'banned_word', 'block', 'p', 'm', 1)"),
                 QString());
        navigation()->setCurrentRow(4);
        QCOMPARE(rules->rowCount(), ruleRows);
        m_page->reloadAll();
        QCOMPARE(rules->rowCount(), ruleRows + 1);
    }

    // A reload reads the whole office only for the review queue or analytics section on screen;
    // the other reads it when next shown, once, and shows what it shows when refreshed alone.
    void reloadAllReadsTheOfficeForTheSectionShown()
    {
        // Every connection opened from here on is traced, the analytics worker's own included.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
        // A failing check returns from the test at once. The destructor still cancels the
        // registration then, so connections of later tests are not traced. It must pass the same
        // function that was registered.
        struct Untrace
        {
            ~Untrace() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(traceConnection)); }
        } untrace;
        // The service from init() may have opened its connections before the tracing began, so
        // this test needs a service and a page of its own.
        WorkflowService service(m_db->path());
        QVERIFY(service.login("ada", QString::fromLatin1(QueuePagesFixture::password)).ok);
        AdminPage page(&service, nullptr, &m_ask);
        // Requesting both sections builds them while the company section stays on screen, which is
        // why the first reloadAll() below is expected to read nothing.
        auto *queue = qobject_cast<GovernanceDashboardPage *>(page.section(2));
        auto *analytics = qobject_cast<OperationalAnalyticsPage *>(page.section(3));
        QVERIFY(queue && analytics);
        auto *sections = page.findChild<QListWidget *>(QStringLiteral("officeAdminNavigation"));
        QVERIFY(sections);
        // The queue and the analytics read on their page's worker: wait for their answers.
        const auto settle = [queue, analytics] {
            // Waiting runs the event loop, through which the worker's answer arrives. Each wait
            // ends after a second at the latest and the state is asked again, so a missed signal
            // cannot hang it.
            QSignalSpy shown(analytics, &OperationalAnalyticsPage::analyticsShown);
            while (analytics->isComputing())
                shown.wait(1000);
            while (queue->isReading())
                QTest::qWait(5);
        };

        g_officePersonReads = 0;
        page.reloadAll();
        QCOMPARE(g_officePersonReads.load(), 0);
        // The reload left the queue outdated, so showing it costs one read, and showing the
        // analytics next costs the second.
        sections->setCurrentRow(2);
        settle();
        QCOMPARE(g_officePersonReads.load(), 1);
        const QStringList queueRows = tableTexts(queue->findChild<QTableWidget *>());
        QVERIFY(!queueRows.isEmpty());
        sections->setCurrentRow(3);
        settle();
        QCOMPARE(g_officePersonReads.load(), 2);
        QStringList analyticsRows;
        // The separator keeps the table borders in the list, so a row that moved from one table to
        // the next would make the later comparison fail.
        for (const QTableView *table : analytics->findChildren<QTableView *>())
            analyticsRows << tableTexts(table) << QStringLiteral("--");
        // Both sections are current by now, so switching between them must leave the count at 2.
        sections->setCurrentRow(2);
        sections->setCurrentRow(3);
        settle();
        QCOMPARE(g_officePersonReads.load(), 2);
        // The analytics are on screen, so only they read: the count goes from 2 to 3, not to 4.
        page.reloadAll();
        settle();
        QCOMPARE(g_officePersonReads.load(), 3);

        // Refreshed directly, each section reads once, and the tables must equal those filled
        // through the page.
        g_officePersonReads = 0;
        queue->refresh();
        analytics->reload();
        settle();
        QCOMPARE(g_officePersonReads.load(), 2);
        QCOMPARE(tableTexts(queue->findChild<QTableWidget *>()), queueRows);
        QStringList alone;
        for (const QTableView *table : analytics->findChildren<QTableView *>())
            alone << tableTexts(table) << QStringLiteral("--");
        QCOMPARE(alone, analyticsRows);
    }

    // Emits the sections' own signals in place of user clicks, so only the forwarding by the page
    // is tested.
    void incidentRequestsAndDrillDownsAreForwarded()
    {
        QSignalSpy incidents(m_page.get(), &AdminPage::openIncidentRequested);
        QSignalSpy reports(m_page.get(), &AdminPage::openReportRequested);
        QSignalSpy analytics(m_page.get(), &AdminPage::openAnalyticsRequested);
        QSignalSpy findings(m_page.get(), &AdminPage::openFindingsRequested);
        auto *queue = qobject_cast<GovernanceDashboardPage *>(m_page->section(2));
        auto *analyticsPage = qobject_cast<OperationalAnalyticsPage *>(m_page->section(3));
        QVERIFY(queue && analyticsPage);
        emit queue->openIncidentRequested(2);
        emit analyticsPage->openIncidentRequested(3);
        emit queue->openReportRequested(1, 2);
        emit queue->openAnalyticsRequested(1, 1);
        emit queue->openFindingsRequested(1, 1);
        // Both sections feed the same signal: the queue sent 2 first, the analytics 3 second, so
        // the second record must carry 3.
        QCOMPARE(incidents.count(), 2);
        QCOMPARE(incidents.at(1).at(0).toInt(), 3);
        QCOMPARE(reports.count(), 1);
        QCOMPARE(analytics.count(), 1);
        QCOMPARE(findings.count(), 1);
    }

    void sectionHelpIsTheSameInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }
    void sectionHelpIsTheSameInEveryLanguage()
    {
        QFETCH(QString, language);
        // Has to come before the page, whose texts are made under this language, and being
        // declared first it also outlives the page. The page from init() was built earlier and
        // cannot serve here.
        const ScopedInterfaceLanguage shownLanguage(language);
        AdminPage page(m_service.get(), nullptr, &m_ask);
        auto *list = page.findChild<QListWidget *>(QStringLiteral("officeAdminNavigation"));
        list->setCurrentRow(8);
        // The key stays English in Hebrew too; the title checked further down is what changes.
        QCOMPARE(page.currentSectionKey(), QStringLiteral("Question Templates"));
        QPushButton *help = nullptr;
        // The button is found by its translated text, so the lookup follows the language under
        // test.
        for (QPushButton *b : page.findChildren<QPushButton *>())
            if (b->text() == QCoreApplication::translate("KestrilonInterface", "Help for This Section"))
                help = b;
        QVERIFY(help);
        m_urls.opened.clear();
        help->click();
        const QUrl expected = composeHelpUrl(configuredHelpBaseUrl(m_service.get()),
                                             QStringLiteral("admin-guide.html#issue-templates-and-question-templates"),
                                             language);
        QCOMPARE(m_urls.opened, QList<QUrl>{expected});
        if (language == QLatin1String("he")) {
            QCOMPARE(page.layoutDirection(), Qt::RightToLeft);
            QVERIFY(page.currentSectionTitle() != page.currentSectionKey());
        }
        // The picture is taken only once the window is exposed, since before that it may not have
        // been painted.
        page.resize(1300, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        saveScreenshot(&page, QStringLiteral("admin-page-") + language);
    }
};

// The Q_OBJECT class is defined in this source file, so its generated code has to be included
// after it.
QTEST_MAIN(tst_AdminPage)
#include "tst_AdminPage.moc"

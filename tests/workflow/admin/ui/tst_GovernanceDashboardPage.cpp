// The review queue page over a real migrated workflow database with the queue pages' office:
// its rows and cells, filters and search, drill-down, the supervisor actions with the role
// checked by the service (also when it is withdrawn after a refresh), the CSV export read back by
// Python and stat, and pictures in English and Hebrew.
#include "AdminPagesAskUser.h"
#include "PagesDroppedWhileReading.h"
#include "QueuePagesFixture.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "evidence/InterfaceLanguage.h"
#include "workflow/admin/CsvExport.h"
#include "workflow/admin/VocabularyLabels.h"
#include "workflow/admin/ui/GovernanceDashboardPage.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ExamsPageItems.h"
#include "tests/SqliteShell.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Reads the database file directly, past the service, so the tests compare what is really stored
// with what the page and the service report.
QString sqliteGovernanceDashboardPage(const QString &path, const QString &query)
{
    return sqliteshell::query(path, query);
}

// Returns the program's output without the line end that print and stat add. A failure comes back
// as a marker such as "<python3 failed>" instead of stopping the test here, so the caller's
// comparison fails and names the program.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    // The wait has no time limit, and it also returns false when the program could not be started.
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed>").arg(program);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Has Python's csv module parse the file and prints the rows as one JSON list of lists, so quoting
// is judged by a second parser and not by the exporter's own rules. Quotes inside a cell therefore
// show up as \" in the result. newline='' leaves line ends inside quoted cells to the csv module.
QString pythonCsv(const QString &path)
{
    return run(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import csv,sys,json;print(json.dumps(list(csv.reader(open(sys.argv[1],newline='',"
                               "encoding='utf-8')))))"),
                path});
}

// The marker keeps a file that cannot be opened apart from an empty one, which would give an empty
// array.
QByteArray fileBytesGovernanceDashboardPage(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}

// Every test row runs against its own database, service and page, built in init() and makePage()
// and taken down in cleanup(). The page gets plain pointers to m_service and m_ask, so both must
// outlive it; the order of the members gives the same order of destruction as cleanup().
class tst_GovernanceDashboardPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    // Answers the page's questions in place of real dialogs. Each question is added to asked as
    // one text joined with '|', such as "warn|title|message"; the replies come from textAccepted,
    // textAnswer and saveAnswer, and onAsk runs while a question is open.
    AdminPagesAskUser m_ask;
    std::unique_ptr<GovernanceDashboardPage> m_page;

    QString path() const { return m_db->path(); }
    // The widgets are found by object name, so these names are a contract with the page. findChild
    // gives null for an unknown name and the callers use the result unchecked, so renaming a
    // widget means renaming it here as well.
    QTableWidget *table() const { return m_page->findChild<QTableWidget *>(QStringLiteral("governanceQueueTable")); }
    QPushButton *button(const char *name) const { return m_page->findChild<QPushButton *>(QLatin1String(name)); }
    QComboBox *combo(const char *name) const { return m_page->findChild<QComboBox *>(QLatin1String(name)); }

    // A failed QVERIFY leaves only this helper: the calling test is marked as failed but runs on
    // without a signed-in user.
    void signIn(const char *login)
    {
        QVERIFY(m_service->login(QString::fromLatin1(login), QString::fromLatin1(QueuePagesFixture::password)).ok);
    }

    // Refreshes the page and waits for the worker's answer on it.
    static void refreshed(GovernanceDashboardPage *page)
    {
        page->refresh();
        settled(page);
    }
    // qWait runs the event loop between the checks, so an answer queued for this thread can be
    // delivered; a plain sleep would hold it back. The loop has no limit of its own. Call it
    // alone, without refresh(), when an action has already started the read.
    static void settled(GovernanceDashboardPage *page)
    {
        while (page->isReading())
            QTest::qWait(5);
    }

    // Builds the page without refreshing it, so a test can look at the state before the first
    // read. The page has no parent and m_page owns it; the returned pointer is good until m_page
    // is reset or replaced.
    GovernanceDashboardPage *makePage()
    {
        m_page = std::make_unique<GovernanceDashboardPage>(m_service.get(), nullptr, &m_ask);
        return m_page.get();
    }

    // Exam ids in table order.
    QList<int> shownExams() const
    {
        QList<int> exams;
        // The first cell of a row carries the ids: Qt::UserRole holds the incident id and the role
        // after it the exam id.
        for (int r = 0; r < table()->rowCount(); ++r)
            exams << table()->item(r, 0)->data(Qt::UserRole + 1).toInt();
        return exams;
    }

    // Gives -1 for an exam that is not shown, for which table()->item() returns null, so ask only
    // for exams known to be in the table. Look the row up again after a refresh or a filter
    // change, since both can move it.
    int rowOfExam(int examId) const { return shownExams().indexOf(examId); }

    // Gives one line for each stored override of the type, and an empty text when there is none.
    // In SQLite joining with NULL gives NULL, so IFNULL keeps an override without an exam from
    // losing its whole line. The type goes into the SQL as it is, so pass only the fixed names of
    // the test data.
    QString overrides(const QString &type) const
    {
        return sqliteGovernanceDashboardPage(path(), QStringLiteral("SELECT incident_id||'|'||IFNULL(exam_id,'')||'|'||entity_name||'|'||"
                                             "entity_id||'|'||override_reason||'|'||notes||'|'||performed_by FROM "
                                             "workflow_overrides WHERE override_type='%1' ORDER BY 1;")
                                  .arg(type));
    }

private slots:
    // When this fails Qt Test runs none of the tests, so a missing prerequisite is reported once
    // and not by each test.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    // Runs before each test and each data row. The users differ only in their roles: eve is an
    // examiner, sam also a supervisor, ada an administrator. As the database is new each time, a
    // test may rename a table or withdraw a role without affecting the next one.
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(m_db->isValid());
        QCOMPARE(QueuePagesFixture::seedOffice(path()), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "eve", "Eve Examiner", {"examiner"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "sam", "Sam Both", {"examiner", "supervisor"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "ada", "Ada Admin", {"admin"}), QString());
        m_service = std::make_unique<WorkflowService>(path());
        // Clears the questions, the answers and above all the onAsk callback a test may have left
        // behind. The object keeps its address, which is what the pages are given.
        m_ask = AdminPagesAskUser();
    }

    // Runs after a failed test too. The page goes before the service it points to, and the service
    // before the database it has open.
    void cleanup()
    {
        // The write fault is set through a free function and not on the page, so it would outlast
        // a test that stopped before clearing it.
        setCsvWriteFaultForTesting(nullptr);
        m_page.reset();
        m_service.reset();
        m_db.reset();
    }

    // Before the first refresh: an empty table and both supervisor buttons enabled.
    void beforeTheFirstRefresh()
    {
        signIn("eve");
        makePage();
        QCOMPARE(table()->rowCount(), 0);
        QCOMPARE(table()->columnCount(), 18);
        // eve is no supervisor, yet the buttons are enabled: the page learns about the role with a
        // refresh, and serviceRefusesAnExaminer shows them disabled after one.
        QVERIFY(button("governanceAcknowledge")->isEnabled());
        QVERIFY(button("governanceRework")->isEnabled());
        QCOMPARE(button("governanceAcknowledge")->toolTip(), QString());
        QCOMPARE(combo("governanceQueue")->count(), 11);
        QCOMPARE(combo("governanceSeverity")->count(), 5);
        QCOMPARE(combo("governanceDrill")->count(), 15);
    }

    // The queue lists the exams of the newest incidents the office lists. Past them no exam waits
    // unseen: the exams of the older incidents are counted over the whole table, with the way to
    // reach them, and the Exams page's search finds them.
    void examsOfOlderIncidentsAreCounted_data()
    {
        QTest::addColumn<int>("newer");
        // The queue holds 5000 incidents. The seeded incidents 1 to 3 and 4997 newer ones fill it
        // exactly; with 5001 newer ones all the seeded incidents fall off the end.
        QTest::newRow("every incident listed") << 4997;
        QTest::newRow("the seeded incidents past the list") << 5001;
        QTest::newRow("far past the list") << 6200;
    }

    void examsOfOlderIncidentsAreCounted()
    {
        QFETCH(int, newer);
        QCOMPARE(QueuePagesFixture::addNewerIncidents(path(), newer, true), QString());
        signIn("sam");
        refreshed(makePage());
        QVERIFY(m_ask.asked.isEmpty());
        // The expected numbers are counted in the database, so they follow whatever the fixture
        // adds. One query serves both tables: %1 is the table counted, while the inner SELECT
        // always takes the newest 5000 incidents. That 5000 must stay equal to the queue's limit.
        const QString olderSql = QStringLiteral("SELECT count(*) FROM %1 WHERE incident_id NOT IN (SELECT incident_id "
                                                "FROM incidents ORDER BY incident_id DESC LIMIT 5000);");
        const int olderIncidents = sqliteGovernanceDashboardPage(path(), olderSql.arg(QStringLiteral("incidents"))).trimmed().toInt();
        const int olderExams = sqliteGovernanceDashboardPage(path(), olderSql.arg(QStringLiteral("kestrilon_exams"))).trimmed().toInt();
        const int allExams =
            sqliteGovernanceDashboardPage(path(), QStringLiteral("SELECT count(*) FROM kestrilon_exams;")).trimmed().toInt();
        // Each exam must be either in the table or in the older count, never in both or in
        // neither.
        QCOMPARE(table()->rowCount(), allExams - olderExams);
        auto *notice = m_page->findChild<QLabel *>(QStringLiteral("officeListCut"));
        QVERIFY(notice);
        if (olderExams == 0) {
            // The page is never shown in this test, so isVisible() would be false in both cases;
            // isHidden() tells whether the notice itself was hidden.
            QVERIFY(notice->isHidden());
            QVERIFY(shownExams().contains(1));
            return;
        }
        QVERIFY(!shownExams().contains(1));
        QVERIFY(!notice->isHidden());
        // The first number counts exams and the second incidents. They differ as soon as an older
        // incident has no exam or several.
        QCOMPARE(notice->text(), QStringLiteral("%1 exams of %2 older incidents are not listed here: the queue holds "
                                                "the newest 5000 incidents. Find them with the Exams page's search.")
                                     .arg(olderExams)
                                     .arg(olderIncidents));
        QVector<ExamWorkItem> found;
        QString cut;
        // Calls the search behind the Exams page without building that page. The lower-case text
        // must find case C-2026-001, the incident of exam 1, which the queue no longer lists.
        QVERIFY(searchExamWorkItems(*m_service, QStringLiteral("c-2026-001"), ExamQueueFilter(), found, cut).ok);
        QList<int> foundExams;
        for (const ExamWorkItem &item : found)
            foundExams << item.examId;
        QVERIFY(foundExams.contains(1));
    }

    // Incidents newest first, exams newest first (then the higher id); incident 3 has no exam.
    void rowsAndCells()
    {
        signIn("sam");
        refreshed(makePage());
        // Exam 3 belongs to incident 2, exams 2 and 1 to incident 1, so the incident order puts 3
        // first and the exam order puts 2 before 1.
        QCOMPARE(shownExams(), QList<int>({3, 2, 1}));
        QVERIFY(m_ask.asked.isEmpty());
        // The column numbers follow the header checked in exportCsv, counted from 0: 2 is
        // Examinee, 3 Issue, 7 Change, 8 Confidence, 13 Overrides, 15 LegalReview, 16 Findings and
        // 17 Report. Inserting a column shifts the numbers in all these tests.
        const auto text = [this](int examId, int column) { return table()->item(rowOfExam(examId), column)->text(); };
        QCOMPARE(text(3, 0), QStringLiteral("C-2026-002"));
        QCOMPARE(table()->item(rowOfExam(3), 0)->data(Qt::UserRole).toInt(), 2);
        QCOMPARE(text(3, 2), QStringLiteral("Ruth Cohen"));
        QCOMPARE(text(3, 3), QStringLiteral("Van scratch"));
        QCOMPARE(text(3, 16), QStringLiteral("Needs limitation/recommendation review"));
        QCOMPARE(text(3, 17), QStringLiteral("Draft / not ready"));
        QCOMPARE(text(2, 2), QStringLiteral("Omar Haddad"));
        QCOMPARE(text(2, 3), QString()); // its issue no longer exists
        QCOMPARE(text(2, 16), QStringLiteral("No findings"));
        QCOMPARE(text(1, 16), QStringLiteral("Finalized"));
        QCOMPARE(text(1, 17), QStringLiteral("Finalized")); // report v2 is finalized
        // The service compares every exam, also one without analytics: an unchanged, empty diff.
        for (int examId : {1, 2, 3}) {
            QCOMPARE(text(examId, 5), QString());
            QCOMPARE(text(examId, 6), QString());
            // Without analytics both levels are empty and only the arrow between them remains.
            QCOMPARE(text(examId, 8), QStringLiteral(" -> "));
            QCOMPARE(text(examId, 15), QStringLiteral("No"));
            // The cell keeps the code of the change beside its label, so this check does not
            // depend on the wording or the language shown.
            QCOMPARE(table()->item(rowOfExam(examId), 7)->data(Qt::UserRole).toString(),
                     QStringLiteral("no_meaningful_change"));
            QVERIFY(!(table()->item(rowOfExam(examId), 3)->flags() & Qt::ItemIsEditable));
        }
        QCOMPARE(table()->item(rowOfExam(3), 16)->data(Qt::UserRole).toString(),
                 QStringLiteral("Needs limitation/recommendation review"));
        QVERIFY(button("governanceAcknowledge")->isEnabled());
        QCOMPARE(button("governanceRework")->toolTip(), QStringLiteral("Supervisor governance actions are available."));
    }

    // Each row shows its own pair of confidence levels, whichever pairs the rows before it showed.
    void confidencePairsPerRow()
    {
        // In table order the pairs are low/low for exam 3, high/low for exam 2 and high/high for
        // exam 1. Neighbouring rows share one half of the pair, so a text reused because only the
        // machine level or only the reviewed level matched would show up. Exams 1 and 3 have no
        // reviewed row, and their machine level counts as the reviewed one too.
        QCOMPARE(ServiceTestSupport::exec(
                     path(), "INSERT INTO exam_analytics (exam_id, machine_interpretation, confidence_level) VALUES "
                             "(1, 'significant_response', 'high'), (2, 'significant_response', 'high'), "
                             "(3, 'no_significant_response', 'low');"
                             "INSERT INTO reviewed_exam_analytics (exam_id, machine_interpretation, confidence_level) "
                             "VALUES (2, 'significant_response', 'low');"),
                 QString());
        signIn("sam");
        refreshed(makePage());
        const auto text = [this](int examId) { return table()->item(rowOfExam(examId), 8)->text(); };
        const QString high = confidenceLevelLabel(QStringLiteral("high"));
        const QString low = confidenceLevelLabel(QStringLiteral("low"));
        QCOMPARE(text(3), low + QStringLiteral(" -> ") + low);
        QCOMPARE(text(2), high + QStringLiteral(" -> ") + low);
        QCOMPARE(text(1), high + QStringLiteral(" -> ") + high);
    }

    // The expected lists follow from the cells checked in rowsAndCells: only exam 1 is finalized,
    // only exam 3 has findings that need review, and all three are unchanged, so the filter for no
    // meaningful change keeps all and the one for a major change none.
    void filtersAndSearch_data()
    {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("drill");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QList<int>>("exams");
        QTest::newRow("all") << "All review work" << "All" << "" << QList<int>{3, 2, 1};
        QTest::newRow("findings awaiting review") << "Findings awaiting review" << "All" << "" << QList<int>{3};
        QTest::newRow("finalized only") << "All review work" << "Finalized Only" << "" << QList<int>{1};
        QTest::newRow("draft / pending") << "All review work" << "Draft / Pending Only" << "" << QList<int>{3, 2};
        QTest::newRow("no meaningful change") << "All review work" << "No Meaningful Change" << "" << QList<int>{3, 2, 1};
        QTest::newRow("major change") << "All review work" << "Major Change" << "" << QList<int>{};
        QTest::newRow("search examinee") << "All review work" << "All" << "omar" << QList<int>{2};
        QTest::newRow("search spaces") << "All review work" << "All" << "   " << QList<int>{3, 2, 1};
        // Both conditions must hold: the case number matches exams 1 and 2, the queue filter keeps
        // only exam 3, and nothing is left.
        QTest::newRow("search and filter") << "Findings awaiting review" << "All" << "c-2026-001" << QList<int>{};
    }

    void filtersAndSearch()
    {
        QFETCH(QString, queue);
        QFETCH(QString, drill);
        QFETCH(QString, search);
        QFETCH(QList<int>, exams);
        signIn("eve");
        refreshed(makePage());
        // Entries are chosen by their data, which stays the same when the visible text is
        // translated. An unknown value gives index -1 and would clear the choice instead of
        // reporting an error.
        combo("governanceQueue")->setCurrentIndex(combo("governanceQueue")->findData(queue));
        combo("governanceDrill")->setCurrentIndex(combo("governanceDrill")->findData(drill));
        m_page->findChild<QLineEdit *>(QStringLiteral("governanceSearch"))->setText(search);
        // There is no wait before this: each change of a filter or of the search text must have
        // reached the table by the time the call returns.
        QCOMPARE(shownExams(), exams);
        // Filtering never reloads: the rows of the last refresh stay whole.
        QCOMPARE(m_page->rows().size(), 3);
    }

    void drillDown()
    {
        signIn("eve");
        refreshed(makePage());
        QSignalSpy incident(m_page.get(), &GovernanceDashboardPage::openIncidentRequested);
        QSignalSpy analytics(m_page.get(), &GovernanceDashboardPage::openAnalyticsRequested);
        QSignalSpy findings(m_page.get(), &GovernanceDashboardPage::openFindingsRequested);
        QSignalSpy report(m_page.get(), &GovernanceDashboardPage::openReportRequested);
        for (const char *name : {"governanceOpenIncident", "governanceOpenAnalytics", "governanceOpenFindings",
                                 "governanceOpenReport"})
            button(name)->click();
        // Without a current row the buttons must stay silent.
        QCOMPARE(incident.count() + analytics.count() + findings.count() + report.count(), 0);
        table()->setCurrentCell(rowOfExam(2), 4);
        for (const char *name : {"governanceOpenIncident", "governanceOpenAnalytics", "governanceOpenFindings",
                                 "governanceOpenReport"})
            button(name)->click();
        // The incident signal carries the incident id alone, the other three the incident id and
        // then the exam id: exam 2 of incident 1 gives (1) and (1, 2). takeFirst also empties the
        // spy, so the next entry can only come from the double click below.
        QCOMPARE(incident.takeFirst(), QVariantList({1}));
        QCOMPARE(analytics.takeFirst(), QVariantList({1, 2}));
        QCOMPARE(findings.takeFirst(), QVariantList({1, 2}));
        QCOMPARE(report.takeFirst(), QVariantList({1, 2}));
        // A double click on any cell of another row opens that row's incident.
        m_page->resize(1400, 600);
        // The window must be on screen before the cell's position is taken and the mouse events
        // are sent to it.
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        const QRect cell = table()->visualRect(table()->model()->index(rowOfExam(3), 11));
        // An item view accepts a double click only on the cell that was pressed last, so a single
        // click on the same cell comes first.
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(incident.takeFirst(), QVariantList({2}));
    }

    // The title and label are what the user is asked, while the notes are text the page itself
    // stores beside the typed reason.
    void supervisorActions_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("notes");
        QTest::newRow("acknowledge") << "governanceAcknowledge" << "supervisor_acknowledge" << "Acknowledge Warning"
                                     << "Record the supervisor acknowledgement reason for this workflow warning."
                                     << "Supervisor acknowledgement recorded from review queue.";
        QTest::newRow("rework") << "governanceRework" << "supervisor_rework_request" << "Request Rework"
                                << "Record the reason this case needs follow-up or rework."
                                << "Supervisor follow-up / rework request recorded from review queue.";
    }

    void supervisorActions()
    {
        QFETCH(QString, button);
        QFETCH(QString, type);
        QFETCH(QString, title);
        QFETCH(QString, label);
        QFETCH(QString, notes);
        signIn("sam");
        refreshed(makePage());
        // The fetched text named button hides the member function of that name, hence this->.
        QPushButton *action = this->button(qPrintable(button));

        // Nothing selected.
        action->click();
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("inform|Governance Dashboard|Please select a queue item first.")});

        // Cancelled, then blank: nothing stored, nothing said.
        table()->setCurrentCell(rowOfExam(2), 0);
        m_ask.asked.clear();
        // textAccepted is still false here, so this click plays a cancelled input; the next one
        // accepts a reason made only of white space. Each click asks once and must go no further.
        action->click();
        m_ask.textAccepted = true;
        m_ask.textAnswer = QStringLiteral(" \n\t ");
        action->click();
        const QString asked = QStringLiteral("text|") + title + '|' + label + QStringLiteral("||multi");
        QCOMPARE(m_ask.asked, QStringList({asked, asked}));
        QCOMPARE(overrides(type), QString());

        const int overridesBefore = table()->item(rowOfExam(2), 13)->text().toInt();
        m_ask.asked.clear();
        m_ask.textAnswer = QStringLiteral("  Reviewed with the examiner.\n ");
        action->click();
        // The action starts the refresh itself, so the test only waits for it; calling refresh()
        // here would hide a page that forgot to.
        settled(m_page.get());
        QCOMPARE(m_ask.asked.size(), 1);
        // The reason is stored without the white space around it. The override is recorded on the
        // incident, entity 1 of incidents, with exam 2 noted beside it, and performed_by holds the
        // display name and not the login sam.
        QCOMPARE(overrides(type), QStringLiteral("1|2|incidents|1|Reviewed with the examiner.|") + notes
                                      + QStringLiteral("|Sam Both"));
        // The page refreshed: the incident's override shows in its rows.
        QCOMPARE(table()->item(rowOfExam(2), 13)->text().toInt(), overridesBefore + 1);
    }

    // The buttons keep the state of the last refresh; the service refuses once the role is gone.
    void roleWithdrawnAfterRefresh_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("type");
        QTest::newRow("acknowledge") << "governanceAcknowledge" << "supervisor_acknowledge";
        QTest::newRow("rework") << "governanceRework" << "supervisor_rework_request";
    }

    void roleWithdrawnAfterRefresh()
    {
        QFETCH(QString, button);
        QFETCH(QString, type);
        signIn("sam");
        refreshed(makePage());
        QVERIFY(this->button(qPrintable(button))->isEnabled());
        // The role is withdrawn behind the service's back while sam stays signed in, so the
        // refusal shows that the service looks at the stored role when the action comes and does
        // not rely on what it knew at login.
        QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE workflow_user_roles SET active_flag=0 WHERE role_code="
                                                  "'supervisor' AND workflow_user_id=(SELECT workflow_user_id FROM "
                                                  "workflow_users WHERE login_name='sam');"),
                 QString());
        table()->setCurrentCell(rowOfExam(1), 0);
        m_ask.textAccepted = true;
        m_ask.textAnswer = QStringLiteral("Looks fine.");
        this->button(qPrintable(button))->click();
        // First the question for the reason, then the warning with the service's refusal.
        QCOMPARE(m_ask.asked.size(), 2);
        QVERIFY2(m_ask.asked.at(1).startsWith(QStringLiteral("warn|Governance Dashboard|")), qPrintable(m_ask.asked.at(1)));
        QVERIFY(m_ask.asked.at(1).size() > QStringLiteral("warn|Governance Dashboard|").size());
        QCOMPARE(sqliteGovernanceDashboardPage(path(), QStringLiteral("SELECT COUNT(*) FROM workflow_overrides WHERE override_type='%1';").arg(type)),
                 QStringLiteral("0"));
        // The next refresh shows the refusal on both buttons.
        refreshed(m_page.get());
        QVERIFY(!this->button("governanceAcknowledge")->isEnabled());
        QVERIFY(!this->button("governanceRework")->isEnabled());
        // section('|', 2) takes everything after the second bar, so a message that contains a bar
        // itself is compared whole.
        QCOMPARE(this->button("governanceRework")->toolTip(), m_ask.asked.at(1).section('|', 2));
    }

    // The service refuses a caller without the role, whatever page it comes from.
    void serviceRefusesAnExaminer_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("acknowledge") << "supervisor_acknowledge";
        QTest::newRow("rework") << "supervisor_rework_request";
    }

    void serviceRefusesAnExaminer()
    {
        QFETCH(QString, type);
        signIn("eve");
        refreshed(makePage());
        QVERIFY(!button("governanceAcknowledge")->isEnabled());
        QVERIFY(!button("governanceRework")->toolTip().isEmpty());
        // The record is filled in by hand and given straight to the service, so the disabled
        // buttons play no part in the refusal.
        WorkflowOverrideRecord record;
        record.incident_id = 1;
        record.entity_id = 1;
        record.exam_id = 1;
        record.entity_name = QStringLiteral("incidents");
        record.override_type = type;
        record.override_reason = QStringLiteral("Not mine to give.");
        const WorkflowResult refused = m_service->recordWorkflowOverride(record);
        QVERIFY(!refused.ok);
        QCOMPARE(refused.message, button("governanceRework")->toolTip());
        QCOMPARE(sqliteGovernanceDashboardPage(path(), "SELECT COUNT(*) FROM workflow_overrides;"), QStringLiteral("0"));
        // An administrator may.
        signIn("ada");
        // The same record now goes through, which shows that the refusal came from the caller's
        // role and not from the record.
        QVERIFY(m_service->recordWorkflowOverride(record).ok);
    }

    void exportCsv()
    {
        // A title with a comma and quotes is the case that needs CSV quoting: a reader must get
        // back one cell, Theft, "night" shift, and not two.
        QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE incidents SET incident_title='Theft, \"night\" shift' "
                                                  "WHERE incident_id=1;"),
                 QString());
        signIn("eve");
        refreshed(makePage());
        // Narrowed to one row: the export still writes every row of the refresh.
        combo("governanceDrill")->setCurrentIndex(combo("governanceDrill")->findData(QStringLiteral("Finalized Only")));
        QCOMPARE(table()->rowCount(), 1);
        QTemporaryDir dir;
        m_ask.saveAnswer = dir.filePath(QStringLiteral("queue.csv"));
        button("governanceExportCsv")->click();
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral(
                                  "save|Export Review Queue CSV|workflow_review_queue.csv|CSV Files (*.csv)")});
        // The exported file may be read and written by its owner only.
        QCOMPARE(run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), m_ask.saveAnswer}),
                 QStringLiteral("600"));
        const QString rows = pythonCsv(m_ask.saveAnswer);
        QVERIFY2(rows.startsWith(QStringLiteral("[[\"Case\", \"Title\", \"Examinee\", \"Issue\", \"Queue\", \"Machine\", "
                                                "\"Reviewed\", \"Change\", \"Confidence\", \"State\", \"Blocked\", "
                                                "\"Warnings\", \"Consistency\", \"Overrides\", \"ApprovalExceptions\", "
                                                "\"LegalReview\", \"Findings\", \"Report\"], [\"C-2026-002\", ")),
                 qPrintable(rows));
        QVERIFY2(rows.contains(QStringLiteral("[\"C-2026-001\", \"Theft, \\\"night\\\" shift\", \"Omar Haddad\", \"\", ")),
                 qPrintable(rows));
        // The last row is exam 1, the only one the narrowed table shows; the rows before it prove
        // that the export does not follow the filter.
        QVERIFY2(rows.endsWith(QStringLiteral("\"No\", \"Finalized\", \"Finalized\"]]")), qPrintable(rows));
        // Four rows are the header and the three exams.
        QCOMPARE(run(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import csv,sys;print(len(list(csv.reader(open(sys.argv[1],newline='')))))"),
                      m_ask.saveAnswer}),
                 QStringLiteral("4"));

        // A write that fails leaves the previous export whole and says so.
        const QByteArray before = fileBytesGovernanceDashboardPage(m_ask.saveAnswer);
        // The hook returns false for each write, which makes the export fail on its way to the
        // file.
        setCsvWriteFaultForTesting([](qint64) { return false; });
        m_ask.asked.clear();
        button("governanceExportCsv")->click();
        QCOMPARE(m_ask.asked.last(), QStringLiteral("warn|Governance Dashboard|Unable to write the selected CSV file."));
        QCOMPARE(fileBytesGovernanceDashboardPage(m_ask.saveAnswer), before);
        // Hidden files are listed too, so a temporary file left by the failed write would be
        // noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("queue.csv")});

        // Cancelled: nothing written, nothing said.
        setCsvWriteFaultForTesting(nullptr);
        // With the fault cleared, only the empty file name, which stands for a cancelled dialog,
        // can keep the export from writing.
        m_ask.asked.clear();
        m_ask.saveAnswer.clear();
        button("governanceExportCsv")->click();
        QCOMPARE(m_ask.asked.size(), 1);
    }

    // The incident list cannot be read: the service's message, the table and buttons as they were.
    // The read runs on the worker: the rows shown stay until its answer, only the newest
    // refresh's answer is shown, and a page closed while it reads goes without it.
    void refreshReadsOnTheWorker()
    {
        signIn("eve");
        GovernanceDashboardPage *page = makePage();
        QSignalSpy shown(page, &GovernanceDashboardPage::refreshed);
        page->refresh();
        // refresh() returns before the answer is there. The checks up to the wait run without the
        // event loop, so no answer can be shown in between.
        QVERIFY(page->isReading());
        QCOMPARE(table()->rowCount(), 0);
        QVERIFY(page->rows().isEmpty());
        // A second refresh overtakes the first while that is still reading; the two together must
        // give one refreshed signal.
        page->refresh();
        QVERIFY(shown.wait(60000));
        QCOMPARE(table()->rowCount(), 3);
        QCOMPARE(page->rows().size(), 3);
        QVERIFY(!page->isReading());
        // Leaves time for a late answer to the first refresh. Without this pause the count could
        // be taken before a wrong second signal arrived.
        QTest::qWait(50);
        QCOMPARE(shown.count(), 1);

        // The dropped pages share m_ask, so a warning from a page that is already gone would be
        // found in asked.
        dropPagesWhileReading<GovernanceDashboardPage>(m_service.get(), &m_ask);
        QVERIFY(m_ask.asked.isEmpty());
    }

    void failedRefreshKeepsTheTable()
    {
        signIn("eve");
        refreshed(makePage());
        QCOMPARE(table()->rowCount(), 3);
        // Renaming the table after a good refresh makes the next read fail while there are rows on
        // screen to keep.
        QCOMPARE(ServiceTestSupport::exec(path(), "ALTER TABLE incidents RENAME TO incidents_away;"), QString());
        refreshed(m_page.get());
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY2(m_ask.asked.first().startsWith(QStringLiteral("warn|Governance Dashboard|")),
                 qPrintable(m_ask.asked.first()));
        QVERIFY(m_ask.asked.first().size() > QStringLiteral("warn|Governance Dashboard|").size());
        QCOMPARE(table()->rowCount(), 3);
        // After a failed refresh the table still shows three rows while rows() is empty, so the
        // two must not be taken to have the same size.
        QVERIFY(m_page->rows().isEmpty());
        QVERIFY(!button("governanceAcknowledge")->isEnabled());
    }

    void emptyDatabaseExportsTheHeaderOnly()
    {
        // Uses a database and a service of its own, with a user but no seeded office. The page is
        // declared after the service and the service after the database, so they are destroyed in
        // the safe order.
        WorkflowTestDatabase empty;
        QCOMPARE(QueuePagesFixture::addUser(empty.path(), "eve", "Eve Examiner", {"examiner"}), QString());
        WorkflowService service(empty.path());
        QVERIFY(service.login(QStringLiteral("eve"), QString::fromLatin1(QueuePagesFixture::password)).ok);
        GovernanceDashboardPage page(&service, nullptr, &m_ask);
        refreshed(&page);
        QCOMPARE(page.findChild<QTableWidget *>(QStringLiteral("governanceQueueTable"))->rowCount(), 0);
        QTemporaryDir dir;
        m_ask.saveAnswer = dir.filePath(QStringLiteral("empty.csv"));
        page.findChild<QPushButton *>(QStringLiteral("governanceExportCsv"))->click();
        // Compares the raw bytes: the file begins with the header itself, without a byte order
        // mark, and ends with a single line feed.
        QCOMPARE(fileBytesGovernanceDashboardPage(m_ask.saveAnswer),
                 QByteArray("Case,Title,Examinee,Issue,Queue,Machine,Reviewed,Change,Confidence,State,Blocked,"
                            "Warnings,Consistency,Overrides,ApprovalExceptions,LegalReview,Findings,Report\n"));
    }

    // The page destroyed while its reason input is open records nothing and does not crash.
    void destroyedWhileAskingForAReason()
    {
        signIn("sam");
        refreshed(makePage());
        table()->setCurrentCell(0, 0);
        m_ask.textAccepted = true;
        m_ask.textAnswer = QStringLiteral("Reason");
        // The page is deleted in the middle of its own question, as when a window closes under an
        // open dialog. Once the answer returns, the handler must not touch the page's members
        // before it knows that the page still exists.
        m_ask.onAsk = [this] { m_page.reset(); };
        // The slot is called by its name, so no button's click is still running when the page and
        // its buttons are destroyed. A renamed slot fails here at run time and not when compiling.
        QVERIFY(QMetaObject::invokeMethod(m_page.get(), "onAcknowledgeWarning"));
        QVERIFY(!m_page);
        QCOMPARE(sqliteGovernanceDashboardPage(path(), "SELECT COUNT(*) FROM workflow_overrides;"), QStringLiteral("0"));
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
    }

    void pictures()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        // Set before the page is built and kept until the end of the test, so the whole life of
        // the page falls within this language.
        const ScopedInterfaceLanguage shownLanguage(language);
        signIn("sam");
        refreshed(makePage());
        QCOMPARE(m_page->layoutDirection(), direction);
        // In Hebrew the page is mirrored but the table keeps its columns from left to right.
        QCOMPARE(table()->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(table()->rowCount(), 3);
        // In Hebrew the visible text must differ from the entry's data, which keeps the fixed
        // value that filtersAndSearch selects by.
        if (language == QLatin1String("he"))
            QVERIFY(combo("governanceQueue")->itemText(0) != combo("governanceQueue")->itemData(0).toString());
        m_page->resize(1400, 600);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        saveScreenshot(m_page.get(), QStringLiteral("governance-dashboard-") + language);
        // Destroys the page while the language is still set; cleanup() would do it only after
        // shownLanguage is gone.
        m_page.reset();
    }
};

// Provides main() with the QApplication that widgets need. The moc file is included below because
// the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(tst_GovernanceDashboardPage)
#include "tst_GovernanceDashboardPage.moc"

// The operational analytics page over a real migrated workflow database with the queue pages'
// office: its state before the first reload, the tables and summaries of a reload, the examiner
// filter kept or dropped without a further computation, which incident it opens, the CSV export,
// and pictures in English and Hebrew.
#include "AdminPagesAskUser.h"
#include "QueuePagesFixture.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "evidence/InterfaceLanguage.h"
#include "workflow/admin/CsvExport.h"
#include "workflow/admin/ui/OperationalAnalyticsPage.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The page's "now". With the creation dates set in init, the incidents are 43 (1 November), 24 (20
// November) and 13 days old (1 December), and the expected ages below rest on these.
const QDateTime kNow(QDate(2026, 12, 14), QTime(12, 0));

QByteArray fileBytesOperationalAnalyticsPage(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString statMode(const QString &path)
{
    QProcess p;
    // Asks stat for the octal permission bits, such as 600; the -c option is the GNU form. The
    // wait has no time limit, and the trim removes the line end.
    p.start(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), path});
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The open cases' table shows its rows from a model, not items.
QStringList rowTexts(const QTableView *view, int row)
{
    QStringList texts;
    const QAbstractItemModel *model = view->model();
    for (int c = 0; c < model->columnCount(); ++c)
        texts << model->index(row, c).data().toString();
    return texts;
}

QStringList rowTexts(const QTableWidget *table, int row)
{
    QStringList texts;
    for (int c = 0; c < table->columnCount(); ++c)
        texts << (table->item(row, c) ? table->item(row, c)->text() : QStringLiteral("<none>"));
    return texts;
}

// The exact bytes of an export with no figures: each section keeps its title and column line, with
// one blank line between sections. Adding or renaming a column in the export means changing this
// text too.
const QByteArray kEmptyCsv("[Trend Summaries]\n"
                           "Period,Blockers,Warnings,Overrides,LegalReview,FindingsFinalized,ReportsFinalized\n"
                           "\n[Reviewed Change Trends]\nPeriod,MajorChanges,InterpretationChanges,ConfidenceDrops\n"
                           "\n[Reviewed Change By Issue Type]\n"
                           "IssueType,MaterialChanges,InterpretationChanges,ConfidenceDrops,QualityCategory\n"
                           "\n[Backlog / Aging]\nStage,Cases,OldestDays,AverageDays\n"
                           "\n[Throughput]\nMetric,Count,AverageDays\n"
                           "\n[Examiner Workload]\nExaminer,OpenExams,DraftFindings,DraftReports,Overrides\n"
                           "\n[Escalation Queue]\nRule,Metric,Scope,Observed,Threshold,Level,Status\n"
                           "\n[Detail]\nCase,Incident,Stage,Owner,Age,Governance\n");

}

// Each test gets its own database, service and recorder from init, but builds the page itself
// through makePage, so that it can change the data first. The figures arrive from a worker, so a
// test calls settle after whatever starts a computation and before it reads the results.
class tst_OperationalAnalyticsPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // The page receives a plain pointer to this service and to m_ask, so both must outlive it.
    // Members are destroyed in reverse order, which puts the page first and the database last.
    std::unique_ptr<WorkflowService> m_service;
    AdminPagesAskUser m_ask;
    std::unique_ptr<OperationalAnalyticsPage> m_page;

    QString path() const { return m_db->path(); }
    QTableWidget *table(const char *name) const { return m_page->findChild<QTableWidget *>(QLatin1String(name)); }
    // A plain QTableView, so table() cannot find it: that helper looks for QTableWidget only.
    QTableView *detail() const { return m_page->findChild<QTableView *>(QStringLiteral("analyticsDetail")); }
    int detailRows() const { return detail()->model()->rowCount(); }
    QComboBox *combo(const char *name) const { return m_page->findChild<QComboBox *>(QLatin1String(name)); }
    QDateEdit *date(const char *name) const { return m_page->findChild<QDateEdit *>(QLatin1String(name)); }
    // The labels are numbered from 0 to 5.
    QLabel *summary(int i) const { return m_page->findChild<QLabel *>(QStringLiteral("analyticsSummary%1").arg(i)); }
    QTableWidget *escalationTable() const
    {
        // The escalation table has no name: it is the one whose first header is "Rule".
        for (QTableWidget *t : m_page->findChildren<QTableWidget *>()) {
            if (t->horizontalHeaderItem(0)->text() == QLatin1String("Rule"))
                return t;
        }
        return nullptr;
    }

    OperationalAnalyticsPage *makePage()
    {
        m_page = std::make_unique<OperationalAnalyticsPage>(m_service.get(), nullptr, &m_ask);
        // Set after construction but before any reload, so ages are counted from the fixed time.
        // The date filters are already filled by then, from the real date.
        m_page->setNowForTesting(kNow);
        return m_page.get();
    }

    // Waits for the page's worker to answer the newest computation asked for.
    void settle()
    {
        // The state is tested before each wait, so an answer that is already in costs no time.
        // wait() runs the event loop, which lets the answer arrive; 1000 ms is only the length of
        // one turn, and the loop goes on until the page has stopped computing.
        QSignalSpy shown(m_page.get(), &OperationalAnalyticsPage::analyticsShown);
        while (m_page->isComputing())
            shown.wait(1000);
    }

    // The whole year 2026, the page recomputing on each change.
    void widenPeriod()
    {
        // The default period follows the real date, so without this the seeded rows of 2026 could
        // fall outside it, depending on the day of the run.
        date("analyticsFrom")->setDate(QDate(2026, 1, 1));
        date("analyticsTo")->setDate(QDate(2026, 12, 31));
        settle();
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test functions, so a broken setup is
        // reported once with its own message.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(m_db->isValid());
        QCOMPARE(QueuePagesFixture::seedOffice(path()), QString());
        // Fixed creation dates make the ages predictable. The added rule uses a metric key the
        // page has no label for, and a threshold of 0, which an observed count of 0 already
        // reaches, so it yields escalations without further data.
        QCOMPARE(ServiceTestSupport::exec(
                     path(), "UPDATE incidents SET created_at=CASE incident_id WHEN 1 THEN '2026-11-01 09:00:00' "
                             "WHEN 2 THEN '2026-11-20 09:00:00' ELSE '2026-12-01 09:00:00' END;"
                             "INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, metric_key, "
                             "threshold_count, enforcement_level) VALUES ('always', 'Every compared exam', "
                             "'mystery_metric', 0, 'block');"),
                 QString());
        // The user has to be in the database before the login below, and exec and addUser return
        // an empty string on success.
        QCOMPARE(QueuePagesFixture::addUser(path(), "eve", "Eve Examiner", {"examiner"}), QString());
        m_service = std::make_unique<WorkflowService>(path());
        QVERIFY(m_service->login(QStringLiteral("eve"), QString::fromLatin1(QueuePagesFixture::password)).ok);
        // Starts with no recorded questions and no prepared answers. The object stays at the same
        // address, which makePage passes to the page.
        m_ask = AdminPagesAskUser();
    }

    void cleanup()
    {
        // The write fault is set through a free function and not on the page, so it would carry
        // over into the next test. Cleanup also runs after a failed test, which makes this the
        // place to clear it.
        setCsvWriteFaultForTesting(nullptr);
        // The page goes first because it holds a pointer to the service; the service goes before
        // the database it has open.
        m_page.reset();
        m_service.reset();
        m_db.reset();
    }

    void beforeTheFirstReload()
    {
        makePage();
        // QTableWidget derives from QTableView, so this loop covers the detail view as well as the
        // item tables.
        for (QTableView *t : m_page->findChildren<QTableView *>()) {
            QCOMPARE(t->model()->rowCount(), 0);
            QCOMPARE(t->layoutDirection(), Qt::LeftToRight);
            QCOMPARE(t->minimumHeight(), 180);
            QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
        }
        // Eight views against seven item tables: the one left over is the detail view with its own
        // model.
        QCOMPARE(m_page->findChildren<QTableView *>().size(), 8);
        QCOMPARE(m_page->findChildren<QTableWidget *>().size(), 7);
        QVERIFY(detail());
        for (int i = 0; i < 6; ++i)
            QCOMPARE(summary(i)->text(), QString());
        QCOMPARE(combo("analyticsExaminer")->count(), 1);
        // The single entry carries no data, which is how the choice of all examiners differs from
        // a real name.
        QVERIFY(!combo("analyticsExaminer")->currentData().isValid());
        // The defaults run from six months ago to today by the real clock; the time given by
        // setNowForTesting does not move them.
        QCOMPARE(date("analyticsFrom")->date(), QDate::currentDate().addMonths(-6));
        QCOMPARE(date("analyticsTo")->date(), QDate::currentDate());
        QCOMPARE(combo("analyticsSeverity")->currentData().toString(), QStringLiteral("Any governance"));
        QCOMPARE(combo("analyticsLegal")->count(), 3);
        QCOMPARE(combo("analyticsFinalization")->count(), 3);

        // Exporting is allowed before a reload and writes the headings alone. The one question
        // asked is for the file name.
        QTemporaryDir dir;
        m_ask.saveAnswer = dir.filePath(QStringLiteral("analytics.csv"));
        m_page->findChild<QPushButton *>(QStringLiteral("analyticsExportCsv"))->click();
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("save|Export Operational Analytics CSV|"
                                                         "operational_analytics.csv|CSV Files (*.csv)")});
        QCOMPARE(fileBytesOperationalAnalyticsPage(m_ask.saveAnswer), kEmptyCsv);
        // Readable and writable by the owner alone, whatever the usual mode for new files is.
        QCOMPARE(statMode(m_ask.saveAnswer), QStringLiteral("600"));
    }

    // Every incident counts, not only the newest the incident list holds, and the oldest still
    // shows in the backlog detail.
    void countsEveryIncidentPastTheListCap()
    {
        // The 5001 added incidents and the three seeded ones make the 5004 expected below.
        QCOMPARE(QueuePagesFixture::addNewerIncidents(path(), 5001, true), QString());
        makePage();
        widenPeriod();
        QCOMPARE(summary(0)->text(), QStringLiteral("Cases in scope: 5004\nBacklog stages tracked: 2"));
        QCOMPARE(detailRows(), 5004);
        // Rows run from newest to oldest, so the seeded incident 1 must be in the last one; a
        // capped list would have lost it.
        QCOMPARE(rowTexts(detail(), detailRows() - 1).at(0), QStringLiteral("C-2026-001"));
        // The average is left out, as only the number of cases counted matters here.
        QCOMPARE(rowTexts(table("analyticsThroughput"), 3).mid(0, 2),
                 QStringList({"Average days from case creation to exam", "5004"}));
    }

    // The analytics are computed on the page's worker: a reload returns at once while the page
    // says that it is computing, and the tables fill when the answer comes back.
    void computedOnAWorkerWhileThePageSaysSo()
    {
        makePage();
        auto *computing = m_page->findChild<QLabel *>(QStringLiteral("analyticsComputing"));
        QVERIFY(computing);
        // isVisibleTo asks whether the label would show if the page did. The page is never shown
        // in this test, so isVisible would be false throughout.
        QVERIFY(!computing->isVisibleTo(m_page.get()));
        QSignalSpy shown(m_page.get(), &OperationalAnalyticsPage::analyticsShown);
        m_page->reload();
        QVERIFY(m_page->isComputing());
        QVERIFY(computing->isVisibleTo(m_page.get()));
        QCOMPARE(computing->text(), QStringLiteral("Computing the analytics…"));
        // No event loop has run since reload, so an answer waiting to be delivered cannot have
        // filled anything yet.
        QCOMPARE(summary(0)->text(), QString());
        QCOMPARE(detailRows(), 0);
        QCOMPARE(shown.count(), 0);
        settle();
        QCOMPARE(shown.count(), 1);
        QVERIFY(!computing->isVisibleTo(m_page.get()));
        QVERIFY(!summary(0)->text().isEmpty());
    }

    // Filters changed one after another while the worker computes: only the newest choice's
    // figures are shown, the ones before are dropped.
    void onlyTheNewestComputationIsShown()
    {
        makePage();
        QSignalSpy shown(m_page.get(), &OperationalAnalyticsPage::analyticsShown);
        // The two changes follow each other with no event loop between them. Each asks for a
        // computation, yet the signal count of 1 below shows that the first answer was dropped.
        date("analyticsFrom")->setDate(QDate(2026, 1, 1));
        date("analyticsTo")->setDate(QDate(2026, 12, 31));
        QVERIFY(m_page->isComputing());
        settle();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(summary(0)->text(), QStringLiteral("Cases in scope: 3\nBacklog stages tracked: 2"));
        QCOMPARE(detailRows(), 3);
    }

    // The page is closed while its worker computes: nothing is shown or asked after.
    void closedWhileComputing()
    {
        makePage();
        m_page->reload();
        QVERIFY(m_page->isComputing());
        // Destroys the page in the middle of a computation. The two calls below then deliver
        // whatever events are still queued, so a late answer to the missing page would show up
        // here.
        m_page.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(m_ask.asked.isEmpty());
    }

    void reloadFillsTablesAndSummaries()
    {
        makePage();
        widenPeriod();
        // Incident 1 has a primary issue and a set but no completed pretest; 2 and 3 no primary issue.
        QCOMPARE(table("analyticsBacklog")->rowCount(), 2);
        // Incidents 2 and 3 are 24 and 13 days old: the oldest is 24 and the average (24 + 13) / 2
        // = 18.5.
        QCOMPARE(rowTexts(table("analyticsBacklog"), 0), QStringList({"Issue Definition", "2", "24", "18.5"}));
        QCOMPARE(rowTexts(table("analyticsBacklog"), 1), QStringList({"Pretest", "1", "43", "43.0"}));
        QCOMPARE(detailRows(), 3);
        QCOMPARE(rowTexts(detail(), 0).mid(0, 5),
                 QStringList({"C-2026-003", "Missing laptop", "Issue Definition", "", "13 day(s)"}));
        // Column 0 carries the incident id under UserRole. The last row is the oldest case,
        // incident 1.
        QCOMPARE(detail()->model()->index(2, 0).data(Qt::UserRole).toInt(), 1);
        // Read-only cells, as the other tables'.
        QVERIFY(!(detail()->model()->flags(detail()->model()->index(0, 0)) & Qt::ItemIsEditable));
        QVERIFY(detail()->model()->flags(detail()->model()->index(0, 0)) & Qt::ItemIsSelectable);
        // Creation to exam: 9 and 11 days (incident 1), 5 days (incident 2), completed or not.
        QCOMPARE(rowTexts(table("analyticsThroughput"), 0), QStringList({"Exams completed in period", "1", "8.3"}));
        // (9 + 11 + 5) / 3 = 8.33, shown as 8.3. The count here is the three exams averaged, while
        // row 0 shows the same average beside its single completed exam.
        QCOMPARE(rowTexts(table("analyticsThroughput"), 3),
                 QStringList({"Average days from case creation to exam", "3", "8.3"}));
        QCOMPARE(rowTexts(table("analyticsThroughput"), 1), QStringList({"Findings finalized in period", "1", "1.0"}));
        QCOMPARE(rowTexts(table("analyticsThroughput"), 2), QStringList({"Reports finalized in period", "1", "0.0"}));
        QCOMPARE(summary(0)->text(), QStringLiteral("Cases in scope: 3\nBacklog stages tracked: 2"));
        QCOMPARE(summary(1)->text(), QStringLiteral("Throughput snapshot:\nExams 1 | Findings 1 | Reports 1"));
        // The 43 days are the age of incident 1, the only case in the Pretest row.
        QCOMPARE(summary(2)->text(), QStringLiteral("Aging focus:\nLongest backlog age 43 day(s)"));
        QCOMPARE(summary(5)->text(), QStringLiteral("Escalation visibility:\nActive escalations 3 | Configured rules 6"));
        QStringList examiners;
        for (int i = 0; i < combo("analyticsExaminer")->count(); ++i)
            examiners << combo("analyticsExaminer")->itemText(i);
        // The entry for all examiners stays first and the names found in the data follow in order.
        QCOMPARE(examiners, QStringList({"All examiners", "Ada Admin", "Unassigned", "workflow_shell"}));
        QTableWidget *escalations = escalationTable();
        QVERIFY(escalations);
        QCOMPARE(escalations->rowCount(), 3);
        // An unknown metric shows as stored, the level by its label.
        QCOMPARE(rowTexts(escalations, 0).mid(0, 5),
                 QStringList({"Every compared exam", "mystery_metric", "C-2026-002 | damage", "0", "0"}));
        // Observed 0 against threshold 0 is reported as escalated, so reaching the threshold is
        // enough.
        QCOMPARE(escalations->item(0, 6)->text(), QStringLiteral("Escalated"));
    }

    // The open cases' rows follow each computation, emptied and filled again, and a reload
    // that keeps the rows keeps the current row as a table does.
    void detailRowsFollowEachComputation()
    {
        makePage();
        widenPeriod();
        QCOMPARE(detailRows(), 3);
        // Made current before a reload that yields the same rows; the check after it fails if the
        // model loses the view's position.
        detail()->setCurrentIndex(detail()->model()->index(1, 0));
        m_page->reload();
        settle();
        QCOMPARE(detail()->currentIndex().row(), 1);
        // Renaming the table makes the incidents unreadable without touching their data, so the
        // computation comes back with no rows and the rename further down restores everything.
        QCOMPARE(ServiceTestSupport::exec(path(), "ALTER TABLE incidents RENAME TO incidents_away;"), QString());
        m_page->reload();
        settle();
        QCOMPARE(detailRows(), 0);
        // With its row gone, the current index must become invalid and not point into an empty
        // model.
        QVERIFY(!detail()->currentIndex().isValid());
        QCOMPARE(ServiceTestSupport::exec(path(), "ALTER TABLE incidents_away RENAME TO incidents;"), QString());
        m_page->reload();
        settle();
        QCOMPARE(detailRows(), 3);
        const QVector<BacklogDetailRow> &rows = m_page->analytics().details;
        QCOMPARE(rows.size(), 3);
        // Ties each shown row to the entry at the same position in the page's figures, including
        // the id used to open the incident. A row order that differed between the two would open
        // the wrong case.
        for (int r = 0; r < rows.size(); ++r) {
            QCOMPARE(rowTexts(detail(), r).at(0), rows.at(r).caseNumber);
            QCOMPARE(rowTexts(detail(), r).at(3), rows.at(r).owner);
            QCOMPARE(detail()->model()->index(r, 0).data(Qt::UserRole).toInt(), rows.at(r).incidentId);
        }
        QCOMPARE(rowTexts(detail(), 0).mid(0, 5),
                 QStringList({"C-2026-003", "Missing laptop", "Issue Definition", "", "13 day(s)"}));
        QCOMPARE(detail()->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Age"));
    }

    // Restoring the chosen examiner never starts another computation.
    void examinerChoiceKeptOrDropped()
    {
        makePage();
        widenPeriod();
        QComboBox *examiner = combo("analyticsExaminer");
        // Changing the index starts a computation of its own, hence the settle that follows.
        examiner->setCurrentIndex(examiner->findData(QStringLiteral("Unassigned")));
        settle();
        QCOMPARE(m_page->analytics().throughput.at(0).count, 1);
        m_page->reload();
        settle();
        // The reload fills the list anew, so the choice has to be found again by its data.
        QCOMPARE(examiner->currentData().toString(), QStringLiteral("Unassigned"));

        // Every exam now belongs to Zed, so the chosen "Unassigned" is no longer among the names
        // of the next reload.
        QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE kestrilon_exams SET examiner_name='Zed';"), QString());
        // Created after the choice above, so it counts only what the reload does to the list.
        QSignalSpy changed(examiner, QOverload<int>::of(&QComboBox::currentIndexChanged));
        m_page->reload();
        settle();
        // The index has fallen back to 0 and yet no change was signalled. A signal here would
        // start another computation from inside the display of the last one.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(examiner->currentIndex(), 0);
        // Greater than 0 rules out both -1, the result for a missing entry, and the entry for all
        // examiners.
        QVERIFY(examiner->findData(QStringLiteral("Zed")) > 0);
        // What is shown was computed with the old choice.
        QCOMPARE(m_page->analytics().throughput.at(0).count, 0);
        // The list already says all examiners, but the zeros still belong to "Unassigned", which
        // no longer has exams. The next reload would use the new choice.
        QCOMPARE(summary(1)->text(), QStringLiteral("Throughput snapshot:\nExams 0 | Findings 0 | Reports 0"));
    }

    void openSelectedIncident()
    {
        makePage();
        widenPeriod();
        QSignalSpy opened(m_page.get(), &OperationalAnalyticsPage::openIncidentRequested);
        // With no current row in either table the call must not send a signal.
        m_page->onOpenSelectedIncident();
        QCOMPARE(opened.count(), 0);
        QTableWidget *escalations = escalationTable();
        escalations->setCurrentCell(2, 3); // incident 1
        // The signal is emitted directly, so no mouse event or visible window is needed; the
        // current cell was set first, since emitting does not move it.
        emit escalations->cellDoubleClicked(2, 3);
        // takeFirst also removes the entry, so each later check looks at the signal that came
        // after this one.
        QCOMPARE(opened.takeFirst(), QVariantList({1}));
        // The detail table's current row wins, also for a double click on the escalation table.
        detail()->setCurrentIndex(detail()->model()->index(1, 0)); // incident 2
        emit escalations->cellDoubleClicked(2, 3);
        QCOMPARE(opened.takeFirst(), QVariantList({2}));
        // The button takes the same path: the detail table's row still decides, giving incident 2.
        m_page->findChild<QPushButton *>(QStringLiteral("analyticsOpenIncident"))->click();
        QCOMPARE(opened.takeFirst(), QVariantList({2}));
    }

    void exportAfterReload()
    {
        // A title with a comma and double quotes, to test the quoting: the field must be wrapped
        // in quotes and each inner quote doubled, as in the expected text below.
        QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE incidents SET incident_title='Theft, \"night\" shift' "
                                                  "WHERE incident_id=1;"),
                 QString());
        makePage();
        widenPeriod();
        QTemporaryDir dir;
        m_ask.saveAnswer = dir.filePath(QStringLiteral("analytics.csv"));
        m_page->findChild<QPushButton *>(QStringLiteral("analyticsExportCsv"))->click();
        const QByteArray csv = fileBytesOperationalAnalyticsPage(m_ask.saveAnswer);
        // The expected text stops after the age, leaving the Governance value open.
        QVERIFY2(csv.contains("\n[Detail]\nCase,Incident,Stage,Owner,Age,Governance\n\"C-2026-003\",\"Missing laptop\","
                              "\"Issue Definition\",\"\",\"13 day(s)\","),
                 csv.constData());
        QVERIFY2(csv.contains("\"C-2026-001\",\"Theft, \"\"night\"\" shift\",\"Pretest\",\"\",\"43 day(s)\","),
                 csv.constData());
        // The backlog rows are written without quotes, unlike the detail rows, and in the order of
        // the table on the page.
        QVERIFY2(csv.contains("\n[Backlog / Aging]\nStage,Cases,OldestDays,AverageDays\nIssue Definition,2,24,18.5\n"
                              "Pretest,1,43,43.0\n"),
                 csv.constData());
        QVERIFY2(csv.contains("\n[Examiner Workload]\nExaminer,OpenExams,DraftFindings,DraftReports,Overrides\n"
                              "Ada Admin,0,0,0,0\nUnassigned,2,0,0,0\nworkflow_shell,0,1,1,0\n"),
                 csv.constData());

        // A failed write keeps the last export and says so under the page's title.
        setCsvWriteFaultForTesting([](qint64) { return false; });
        // Drops the questions of the first export, so the warning checked below can only come from
        // the second.
        m_ask.asked.clear();
        m_page->findChild<QPushButton *>(QStringLiteral("analyticsExportCsv"))->click();
        QCOMPARE(m_ask.asked.last(), QStringLiteral("warn|Operational Analytics|Unable to write the selected CSV file."));
        // The same path was chosen again, so a write that emptied the file before failing would
        // show here.
        QCOMPARE(fileBytesOperationalAnalyticsPage(m_ask.saveAnswer), csv);
    }

    // The period changed while the figures of the one before are still on screen: Export waits
    // for the new figures (a press or a direct call meanwhile asks and writes nothing), then
    // writes what the page shows for the new period.
    void exportWaitsForTheFiguresOfTheFiltersShown()
    {
        makePage();
        widenPeriod();
        // A line starting with "2026-" is a period row. It must be present now, or its absence at
        // the end would prove nothing.
        QVERIFY(operationalAnalyticsCsv(m_page->analytics()).contains("\n2026-"));
        auto *exportCsv = m_page->findChild<QPushButton *>(QStringLiteral("analyticsExportCsv"));
        QVERIFY(exportCsv->isEnabled());
        QTemporaryDir dir;
        m_ask.saveAnswer = dir.filePath(QStringLiteral("analytics.csv"));

        // A year after all the seeded data, so the new figures can contain no 2026 period.
        date("analyticsFrom")->setDate(QDate(2030, 1, 1));
        date("analyticsTo")->setDate(QDate(2030, 12, 31));
        QVERIFY(m_page->isComputing());
        QVERIFY(!exportCsv->isEnabled());
        // click() does nothing on a disabled button, so this covers the press and the call below
        // covers the slot itself.
        exportCsv->click();
        // Calls the slot by name, past the disabled button. The result only says that the slot was
        // found and called; that it did nothing is checked by the two lines below.
        QVERIFY(QMetaObject::invokeMethod(m_page.get(), "onExportCsv"));
        QCOMPARE(m_ask.asked, QStringList());
        QVERIFY(!QFile::exists(m_ask.saveAnswer));

        settle();
        QVERIFY(exportCsv->isEnabled());
        exportCsv->click();
        // Exactly one question in total: neither of the earlier attempts was kept and carried out
        // later.
        QCOMPARE(m_ask.asked.size(), 1);
        const QByteArray csv = fileBytesOperationalAnalyticsPage(m_ask.saveAnswer);
        // The file must match the figures the page now holds, byte for byte.
        QCOMPARE(csv, operationalAnalyticsCsv(m_page->analytics()));
        QVERIFY2(!csv.contains("\n2026-"), csv.constData());
    }

    // The incident list cannot be read: empty tables, the summaries keep their texts.
    void failedComputationKeepsTheSummaries()
    {
        makePage();
        widenPeriod();
        const QString before = summary(0)->text();
        QVERIFY(!before.isEmpty());
        // The table is not renamed back, as the next test starts with a new database from init.
        QCOMPARE(ServiceTestSupport::exec(path(), "ALTER TABLE incidents RENAME TO incidents_away;"), QString());
        m_page->reload();
        settle();
        for (QTableView *t : m_page->findChildren<QTableView *>())
            QCOMPARE(t->model()->rowCount(), 0);
        QCOMPARE(summary(0)->text(), before);
        // The entry for all examiners and the three names from the last good computation stay, so
        // a failure does not empty the filter.
        QCOMPARE(combo("analyticsExaminer")->count(), 4);
        // A failed computation is shown by the empty tables alone; no dialog interrupts the user.
        QVERIFY(m_ask.asked.isEmpty());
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
        // Comes before makePage so that the page is built in the row's language.
        const ScopedInterfaceLanguage shownLanguage(language);
        makePage();
        widenPeriod();
        QCOMPARE(m_page->layoutDirection(), direction);
        // The date fields keep their left to right order inside a mirrored page, or the parts of a
        // date could be read in the wrong order.
        QCOMPARE(date("analyticsFrom")->layoutDirection(), Qt::LeftToRight);
        // Dates read year first in every language.
        QCOMPARE(date("analyticsFrom")->text(), QStringLiteral("2026-01-01"));
        QCOMPARE(date("analyticsTo")->text(), QStringLiteral("2026-12-31"));
        if (language == QLatin1String("he")) {
            // Only a difference from the English text is required, so rewording a translation does
            // not break the test.
            QVERIFY(table("analyticsBacklog")->item(0, 0)->text() != QLatin1String("Issue Definition"));
            QVERIFY(summary(0)->text() != QLatin1String("Cases in scope: 3\nBacklog stages tracked: 2"));
        }
        m_page->resize(1400, 2200);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        saveScreenshot(m_page.get(), QStringLiteral("operational-analytics-") + language);
        // Closes the page while the row's language is still set; left to cleanup, it would go
        // after shownLanguage had already ended.
        m_page.reset();
    }
};

QTEST_MAIN(tst_OperationalAnalyticsPage)
#include "tst_OperationalAnalyticsPage.moc"

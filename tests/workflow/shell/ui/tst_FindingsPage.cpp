#include "QueuePagesAskUser.h"
#include "PagesDroppedWhileReading.h"
#include "QueuePagesFixture.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/shell/ui/FindingsPage.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <memory>

class tst_FindingsPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<QueuePagesAskUser> m_ask;
    std::unique_ptr<FindingsPage> m_page;

    QTableWidget *table() const { return m_page->findChild<QTableWidget *>(); }
    QPushButton *button(const char *text) const
    {
        // Matches the exact visible text, so renaming a button in the page makes this return null,
        // and the tests click the result without checking it.
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }
    QList<int> shownExams() const
    {
        QList<int> ids;
        // The exam id is kept in the first column's item under Qt::UserRole + 1, so the list comes
        // back in display order.
        for (int row = 0; row < table()->rowCount(); ++row)
            ids << table()->item(row, 0)->data(Qt::UserRole + 1).toInt();
        return ids;
    }

    // Refreshes the page and waits for the worker's answer on it.
    static void refreshed(FindingsPage *page)
    {
        page->refresh();
        // qWait runs the event loop while it waits, so the answer can be delivered; a plain sleep
        // would block it. The loop has no limit of its own.
        while (page->isReading())
            QTest::qWait(5);
    }

private slots:
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        QCOMPARE(QueuePagesFixture::seedOffice(m_db->path()), QString());
        m_service = std::make_unique<WorkflowService>(m_db->path());
        m_ask = std::make_unique<QueuePagesAskUser>();
        m_page = std::make_unique<FindingsPage>(m_service.get(), nullptr, m_ask.get());
    }

    void cleanup()
    {
        // The page was given raw pointers to the service and the ask object, so it has to go
        // before both of them.
        m_page.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    void rows()
    {
        QCOMPARE(table()->rowCount(), 0);
        refreshed(m_page.get());
        QCOMPARE(shownExams(), QList<int>({3, 2, 1}));
        // Exam 3: a drafted finding without updated time.
        QCOMPARE(table()->item(0, 2)->text(), QStringLiteral("Ruth Cohen"));
        QCOMPARE(table()->item(0, 4)->text(), QStringLiteral("Drafted"));
        QCOMPARE(table()->item(0, 7)->text(), QStringLiteral("Not finalized"));
        QCOMPARE(table()->item(0, 8)->text(), QStringLiteral("2026-11-26 10:00:00"));
        QCOMPARE(table()->item(0, 9)->text(), QStringLiteral("Finish findings"));
        // Exam 2: nothing yet, the exam's own time.
        QCOMPARE(table()->item(1, 4)->text(), QStringLiteral("No findings yet"));
        QCOMPARE(table()->item(1, 8)->text(), QStringLiteral("2026-11-12 10:05:00"));
        // Exam 1: finalized.
        QCOMPARE(table()->item(2, 4)->text(), QStringLiteral("Finalized"));
        QCOMPARE(table()->item(2, 7)->text(), QStringLiteral("Finalized"));
        QCOMPARE(table()->item(2, 9)->text(), QStringLiteral("Review report"));
        for (int row = 0; row < 3; ++row) {
            QVERIFY(!table()->item(row, 5)->text().contains(QLatin1String("legal review")));
            QVERIFY(QStringList({"Required", "No"}).contains(table()->item(row, 6)->text()));
        }
    }

    void filters_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("legal");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QList<int>>("exams");
        // State and legal are combo box indexes, not stored values. Index 0 leaves the state open,
        // as the search rows show by finding exams in different states.
        QTest::newRow("drafted") << 2 << 0 << "" << QList<int>{3};
        QTest::newRow("finalized") << 4 << 0 << "" << QList<int>{1};
        QTest::newRow("complete draft") << 3 << 0 << "" << QList<int>();
        QTest::newRow("no findings yet") << 1 << 0 << "" << QList<int>{2};
        // Exams 3 and 2 match, while exam 1 reads "Finalized" without the "not" and drops out.
        QTest::newRow("search state text") << 0 << 0 << "not finalized" << QList<int>{3, 2};
        QTest::newRow("search examinee") << 0 << 0 << "dana" << QList<int>{1};
    }

    void filters()
    {
        QFETCH(int, state);
        QFETCH(int, legal);
        QFETCH(QString, search);
        QFETCH(QList<int>, exams);
        refreshed(m_page.get());
        const QList<QComboBox *> combos = m_page->findChildren<QComboBox *>();
        combos.at(0)->setCurrentIndex(state);
        combos.at(2)->setCurrentIndex(legal);
        m_page->findChild<QLineEdit *>()->setText(search);
        // No wait is needed here: filters must take effect at once on the rows already read.
        QCOMPARE(shownExams(), exams);
    }

    void buttons()
    {
        refreshed(m_page.get());
        QSignalSpy incident(m_page.get(), &FindingsPage::openIncidentRequested);
        QSignalSpy findings(m_page.get(), &FindingsPage::openFindingsRequested);
        QSignalSpy report(m_page.get(), &FindingsPage::openReportRequested);
        // No row is selected yet, so the click must end in a box and send no signal.
        button("Open Findings Tab")->click();
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().title, QStringLiteral("Findings"));
        QCOMPARE(m_ask->shown.first().text, QStringLiteral("Please select a findings work item first."));
        QCOMPARE(findings.count(), 0);
        // Row 0 is exam 3, which belongs to incident 2, hence {2} for the incident signal and {2,
        // 3} for the other two.
        table()->setCurrentCell(0, 0);
        button("Open Incident Workspace")->click();
        button("Open Findings Tab")->click();
        button("Open Report Tab")->click();
        QCOMPARE(incident.value(0), QVariantList({2}));
        QCOMPARE(findings.value(0), QVariantList({2, 3}));
        QCOMPARE(report.value(0), QVariantList({2, 3}));
        // Still the one box from the click without a selection.
        QCOMPARE(m_ask->shown.size(), 1);
    }

    // The read runs on the worker: the rows shown stay until its answer, only the newest
    // refresh's answer is shown, and a page closed while it reads goes without it.
    void refreshReadsOnTheWorker()
    {
        QSignalSpy shown(m_page.get(), &FindingsPage::refreshed);
        m_page->refresh();
        QVERIFY(m_page->isReading());
        QCOMPARE(table()->rowCount(), 0);
        m_page->refresh();
        QVERIFY(shown.wait(60000));
        QCOMPARE(shownExams(), QList<int>({3, 2, 1}));
        QVERIFY(!m_page->isReading());
        // Gives a late answer to the first refresh time to arrive, so that the count of 1 proves
        // it was dropped.
        QTest::qWait(50);
        QCOMPARE(shown.count(), 1);

        dropPagesWhileReading<FindingsPage>(m_service.get(), m_ask.get());
        QVERIFY(m_ask->shown.isEmpty());
    }

    void unreadableListWarns()
    {
        refreshed(m_page.get());
        // The first refresh has filled the table; renaming the incidents table makes the second
        // read fail.
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), "ALTER TABLE incidents RENAME TO incidents_gone;"),
                 QString());
        refreshed(m_page.get());
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().kind, QStringLiteral("warning"));
        QCOMPARE(m_ask->shown.first().title, QStringLiteral("Findings"));
        // A failed read warns but leaves the three earlier rows in place.
        QCOMPARE(table()->rowCount(), 3);
    }
};

QTEST_MAIN(tst_FindingsPage)
#include "tst_FindingsPage.moc"

/*
 * Checks the exam queue page through its table, filters, search field, buttons and signals,
 * against an office that init() seeds anew for each test. Refreshing, choosing a filter and typing
 * each start a read on the page's worker; isSearching() holds while one is outstanding, and
 * searchShown marks an answer put on screen. The tests therefore act, wait with settle(), and then
 * compare the exam ids stored in the rows. Several of them act again before the wait ends, to
 * prove that only the newest request is shown. Messages are recorded in m_ask instead of opening
 * boxes.
 */
#include "QueuePagesAskUser.h"
#include "QueuePagesFixture.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "evidence/InterfaceLanguage.h"
#include "workflow/shell/ui/ExamsPage.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// Unlike the rows, which come from the worker, the filters and the search text live in the page's
// widgets. A test can thus set them at once and in any order, and each read uses them as they
// stand.
class tst_ExamsPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // The page is given raw pointers to the service and to m_ask, so it must be destroyed before
    // them. Declaring it last ensures this, and cleanup() keeps the same order.
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<QueuePagesAskUser> m_ask;
    std::unique_ptr<ExamsPage> m_page;

    // Takes the first table found below the page, which is enough as long as the queue is the
    // page's only one.
    QTableWidget *table() const { return m_page->findChild<QTableWidget *>(); }
    // The text must match exactly. Null means no such button.
    QPushButton *button(const char *text) const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }
    // Waits until the page's read on its worker has answered.
    static void settle(ExamsPage *page)
    {
        // wait() runs the event loop, which lets the answer in. The state is tested again after
        // each signal or after one second, so a read that ends without the signal costs at most
        // that second and does not block the loop. When nothing is being read, it returns at once.
        QSignalSpy shown(page, &ExamsPage::searchShown);
        while (page->isSearching())
            shown.wait(1000);
    }
    // Refreshes the page and waits for the worker's answer.
    void refreshed()
    {
        m_page->refresh();
        settle(m_page.get());
    }
    // Types into the search field and waits for the page's worker to answer.
    void typeSearch(const QString &text)
    {
        QLineEdit *field = m_page->findChild<QLineEdit *>();
        // Setting the text a field already has changes nothing and so starts no search. The call
        // then just waits for a read begun elsewhere, for example by a filter chosen a line
        // earlier.
        if (field->text() != text)
            field->setText(text);
        settle(m_page.get());
    }
    // Gives the exam ids in row order. Column 0 carries two ids: the incident's under Qt::UserRole
    // and the exam's under Qt::UserRole + 1. Comparing the list checks both which exams are shown
    // and their order.
    QList<int> shownExams() const
    {
        QList<int> ids;
        for (int row = 0; row < table()->rowCount(); ++row)
            ids << table()->item(row, 0)->data(Qt::UserRole + 1).toInt();
        return ids;
    }

private slots:
    // No refresh is made here, so a test starts with an empty table and decides itself when the
    // first read begins.
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        QCOMPARE(QueuePagesFixture::seedOffice(m_db->path()), QString());
        m_service = std::make_unique<WorkflowService>(m_db->path());
        m_ask = std::make_unique<QueuePagesAskUser>();
        // The classic window is only carried: tests give none.
        m_page = std::make_unique<ExamsPage>(m_service.get(), nullptr, nullptr, m_ask.get());
    }

    void cleanup()
    {
        m_page.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    // Building the page must not read anything: there are no rows and no search is running, while
    // the ten columns already exist.
    void loadsNothingUntilRefreshed()
    {
        QCOMPARE(table()->rowCount(), 0);
        QVERIFY(!m_page->isSearching());
        QCOMPARE(table()->columnCount(), 10);
        QCOMPARE(table()->horizontalHeaderItem(9)->text(), QStringLiteral("Queue"));
        QVERIFY(table()->horizontalHeader()->stretchLastSection());
        QCOMPARE(table()->layoutDirection(), Qt::LeftToRight);
    }

    void rowsInQueueOrder()
    {
        refreshed();
        // This order is what later tests count on when they pick a row: row 0 is exam 3, row 1 is
        // exam 2 and row 2 is exam 1.
        QCOMPARE(shownExams(), QList<int>({3, 2, 1}));
        // Exam 1: classic session 12, finalized finding.
        QCOMPARE(table()->item(2, 0)->text(), QStringLiteral("C-2026-001"));
        // Exams 1 and 2 both belong to incident 1, so the case number alone cannot tell them
        // apart; the exam id in the next role does.
        QCOMPARE(table()->item(2, 0)->data(Qt::UserRole).toInt(), 1);
        QCOMPARE(table()->item(2, 2)->text(), QStringLiteral("Dana Levi"));
        QCOMPARE(table()->item(2, 3)->text(), QStringLiteral("Cash box removal"));
        QCOMPARE(table()->item(2, 4)->text(), QStringLiteral("2026-11-10 10:00"));
        QCOMPARE(table()->item(2, 5)->text(), QStringLiteral("Completed"));
        QCOMPARE(table()->item(2, 6)->text(), QStringLiteral("12"));
        QCOMPARE(table()->item(2, 7)->text(), QStringLiteral("Finalized"));
        QCOMPARE(table()->item(2, 9)->text(), QStringLiteral("Live + Review"));
        // Exam 2: an issue id that matches nothing, no finding, no session.
        QVERIFY(table()->item(1, 3)->text().isEmpty());
        QCOMPARE(table()->item(1, 5)->text(), QStringLiteral("In progress"));
        QVERIFY(table()->item(1, 6)->text().isEmpty());
        QCOMPARE(table()->item(1, 7)->text(), QStringLiteral("No findings yet"));
        QCOMPARE(table()->item(1, 9)->text(), QStringLiteral("Preparation"));
        for (int row = 0; row < table()->rowCount(); ++row)
            for (int column = 0; column < 10; ++column)
                QVERIFY(!(table()->item(row, column)->flags() & Qt::ItemIsEditable));
    }

    // A refresh over a changed office shows what a page refreshed for the first time shows,
    // cell by cell, with nothing selected.
    void refreshShowsWhatANewPageShows_data()
    {
        // The three changes leave the table one row shorter, one row longer and equally long,
        // which are the ways a refill can go wrong: rows left over, rows missing, or old cell
        // contents kept.
        QTest::addColumn<QByteArray>("change");
        QTest::newRow("exam gone") << QByteArray("DELETE FROM kestrilon_exams WHERE exam_id = 2;");
        QTest::newRow("exam added")
            << QByteArray("INSERT INTO kestrilon_exams (incident_id, exam_status, created_at) VALUES "
                          "(1, 'draft', '2999-01-01 00:00:00');");
        QTest::newRow("status changed") << QByteArray("UPDATE kestrilon_exams SET exam_status = 'completed', "
                                                      "legacy_session_id = NULL WHERE exam_id = 1;");
    }

    void refreshShowsWhatANewPageShows()
    {
        QFETCH(QByteArray, change);
        // Turns each cell into text, both stored ids and item flags, so that differences the eye
        // would miss also count. The first cell of exam 1 begins "C-2026-001/1/1/". A cell without
        // an item becomes "none", which keeps it apart from one with empty text.
        const auto cells = [](QTableWidget *t) {
            QStringList rows;
            for (int r = 0; r < t->rowCount(); ++r) {
                QStringList row;
                for (int c = 0; c < t->columnCount(); ++c) {
                    const QTableWidgetItem *item = t->item(r, c);
                    row << (item ? item->text() + QLatin1Char('/') + item->data(Qt::UserRole).toString()
                                       + QLatin1Char('/') + item->data(Qt::UserRole + 1).toString()
                                       + QLatin1Char('/') + QString::number(int(item->flags()))
                                 : QStringLiteral("none"));
                }
                rows << row.join(QLatin1Char('|'));
            }
            return rows;
        };
        refreshed();
        // Row 1 is exam 2, the very row that the "exam gone" case deletes. Selecting it gives the
        // final checks something that must have been cleared.
        table()->selectRow(1);
        QVERIFY(table()->currentRow() == 1);
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), change.constData()), QString());
        refreshed();
        // The reference is a second page on the same service. It has no earlier rows, so whatever
        // it shows comes from the database as it is now.
        ExamsPage fresh(m_service.get(), nullptr, nullptr, m_ask.get());
        fresh.refresh();
        settle(&fresh);
        QCOMPARE(cells(table()), cells(fresh.findChild<QTableWidget *>()));
        QCOMPARE(table()->currentRow(), -1);
        QVERIFY(table()->selectedItems().isEmpty());
    }

    void filters_data()
    {
        // The number is an index in the first combo box: 0 lets every status pass, 1 is draft, 2
        // prepared, 3 in progress and 4 completed.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QList<int>>("exams");
        QTest::newRow("in progress") << 3 << "" << QList<int>{2};
        QTest::newRow("completed") << 4 << "" << QList<int>{1};
        QTest::newRow("prepared") << 2 << "" << QList<int>{3};
        // The spaces around 12 are ignored, and the match is on the classic session number of exam
        // 1.
        QTest::newRow("search session") << 0 << " 12 " << QList<int>{1};
        QTest::newRow("search examinee in capitals") << 0 << "RUTH" << QList<int>{3};
        // The search looks at stored values and not at the wording on screen, so results do not
        // depend on the interface language.
        QTest::newRow("translated label is not searched") << 0 << "In progress" << QList<int>();
        QTest::newRow("stored code is searched") << 0 << "in_progress" << QList<int>{2};
    }

    void filters()
    {
        QFETCH(int, status);
        QFETCH(QString, search);
        QFETCH(QList<int>, exams);
        refreshed();
        // Each data row changes either the filter or the text, not both. Setting index 0 again, or
        // an empty text again, starts nothing, so one read follows the refresh in either case.
        m_page->findChildren<QComboBox *>().at(0)->setCurrentIndex(status);
        typeSearch(search);
        QCOMPARE(shownExams(), exams);
    }

    // Each key returns at once: the queue is searched on the page's worker, and only the answer
    // for the text and filters as they stand is shown. A filter chosen while a typed search runs
    // is newer than it: that search's answer is dropped.
    void typingAnswersEachKeyAndShowsOnlyTheNewest()
    {
        refreshed();
        const QList<int> every = shownExams();
        QCOMPARE(every.size(), 3);
        QSignalSpy shown(m_page.get(), &ExamsPage::searchShown);
        QLineEdit *field = m_page->findChild<QLineEdit *>();
        // Four keys start four searches without events being handled between them. The old rows
        // must stand after each key, and the count below shows that one answer came for all four.
        for (const char *typed : {"r", "ru", "rut", "ruth"}) {
            field->setText(QLatin1String(typed));
            QVERIFY(m_page->isSearching());
            QCOMPARE(shownExams(), every);
        }
        QCOMPARE(shown.count(), 0);
        while (m_page->isSearching())
            shown.wait(1000);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("ruth"));
        QCOMPARE(shownExams(), QList<int>{3});

        field->setText(QStringLiteral("c-2026"));
        QVERIFY(m_page->isSearching());
        // The dropped search had the same text as this one, so the text reported cannot tell them
        // apart. The count of 2 does: a late answer to the first would have made it 3.
        m_page->findChildren<QComboBox *>().at(0)->setCurrentIndex(4); // completed
        QVERIFY(m_page->isSearching());
        settle(m_page.get());
        QCOMPARE(shown.count(), 2);
        QCOMPARE(shownExams(), QList<int>{1});
        field->setText(QStringLiteral("c-2026-00"));
        while (m_page->isSearching())
            shown.wait(1000);
        QCOMPARE(shown.count(), 3);
        QCOMPARE(shown.at(1).at(0).toString(), QStringLiteral("c-2026"));
        QCOMPARE(shown.at(2).at(0).toString(), QStringLiteral("c-2026-00"));
        QCOMPARE(shownExams(), QList<int>{1});
    }

    // A refresh returns before its read: the rows shown stay until the worker's answer, which then
    // shows the stored exams.
    void refreshShowsItsAnswerWhenItComes()
    {
        refreshed();
        // The seeded exams have ids 1 to 3, so the added one gets 4. Belonging to the newest
        // incident and dated far ahead, it leads the queue.
        QCOMPARE(ServiceTestSupport::exec(m_db->path(),
                                          "INSERT INTO kestrilon_exams (incident_id, exam_status, created_at) "
                                          "VALUES (3, 'draft', '2999-01-01 00:00:00');"),
                 QString());
        QSignalSpy shown(m_page.get(), &ExamsPage::searchShown);
        m_page->refresh();
        QVERIFY(m_page->isSearching());
        QCOMPARE(shown.count(), 0);
        // Exam 4 is stored by now, but the table must still show the previous answer.
        QCOMPARE(shownExams(), QList<int>({3, 2, 1}));
        settle(m_page.get());
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shownExams(), QList<int>({4, 3, 2, 1}));
        QCOMPARE(table()->item(0, 5)->text(), QStringLiteral("Draft"));
        QVERIFY(m_ask->shown.isEmpty());
    }

    // Of reads asked one after another (a refresh, a filter, a key), only the newest one's answer
    // shows, once: an older one never overwrites it.
    void onlyTheNewestReadShows()
    {
        QSignalSpy shown(m_page.get(), &ExamsPage::searchShown);
        QComboBox *status = m_page->findChildren<QComboBox *>().at(0);
        // Not waited for on purpose: the filter chosen next has to overtake this read. Without the
        // filter, three exams would show instead of one.
        m_page->refresh();
        status->setCurrentIndex(4); // completed
        settle(m_page.get());
        // Lets an older answer that is still queued arrive before the signals are counted, so that
        // a second one could not slip past the check.
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shownExams(), QList<int>{1});

        // Two changes, one answer. Clearing the filter alone would show all three exams, while the
        // typed name leaves exam 3.
        status->setCurrentIndex(0);
        m_page->findChild<QLineEdit *>()->setText(QStringLiteral("ruth"));
        settle(m_page.get());
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 2);
        QCOMPARE(shown.last().at(0).toString(), QStringLiteral("ruth"));
        QCOMPARE(shownExams(), QList<int>{3});

        // A refresh after the key reads the text and filters as they stand.
        m_page->findChild<QLineEdit *>()->setText(QStringLiteral("c-2026"));
        status->setCurrentIndex(3); // in progress
        // The third request in a row. Text and filter together leave exam 2: its case number
        // begins with C-2026 and it is in progress.
        m_page->refresh();
        settle(m_page.get());
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 3);
        QCOMPARE(shown.last().at(0).toString(), QStringLiteral("c-2026"));
        QCOMPARE(shownExams(), QList<int>{2});
        QVERIFY(m_ask->shown.isEmpty());
    }

    void destroyedWhileReading_data()
    {
        // The cases differ in what starts the read and in how it ends: the last one fails, and
        // would lead to a warning if the page were still there.
        QTest::addColumn<QString>("read");
        QTest::newRow("refresh") << "refresh";
        QTest::newRow("filter") << "filter";
        QTest::newRow("refresh of an unreadable list") << "unreadable";
    }

    // The page goes while its read runs: no answer, box or cell comes after.
    void destroyedWhileReading()
    {
        QFETCH(QString, read);
        if (read == QLatin1String("unreadable"))
            QCOMPARE(ServiceTestSupport::exec(m_db->path(), "ALTER TABLE incidents RENAME TO incidents_gone;"),
                     QString());
        // The filter starts a read by itself, even though the page has never been refreshed.
        if (read == QLatin1String("filter"))
            m_page->findChildren<QComboBox *>().at(0)->setCurrentIndex(4);
        else
            m_page->refresh();
        QVERIFY(m_page->isSearching());
        m_page.reset();
        // Events already posted are delivered now, after the page has gone. An answer still aimed
        // at it would come up here and not in some later test.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(m_ask->shown.isEmpty());
    }

    void buttonsNeedASelection_data()
    {
        QTest::addColumn<QString>("buttonText");
        QTest::newRow("incident") << "Open Incident Workspace";
        QTest::newRow("preparation") << "Open Exam Preparation";
        QTest::newRow("exams tab") << "Open Exams Tab";
        QTest::newRow("live") << "Open Live Exam";
        QTest::newRow("legacy") << "Open Legacy Review";
    }

    void buttonsNeedASelection()
    {
        QFETCH(QString, buttonText);
        // The table has rows, but a refresh selects none of them, so the message is due to the
        // missing selection and not to an empty queue.
        refreshed();
        QPushButton *b = button(qPrintable(buttonText));
        QVERIFY(b);
        b->click();
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().title, QStringLiteral("Exams"));
        QCOMPARE(m_ask->shown.first().text, QStringLiteral("Please select an exam work item first."));
        // The page itself must be the parent of the message, so that the box belongs to the right
        // window.
        QCOMPARE(m_ask->shown.first().parent, m_page.get());
    }

    void buttonsAskForTheSelectedExam()
    {
        refreshed();
        // Row 1 is exam 2 of incident 1. Column 4 is chosen rather than 0, the column that holds
        // the ids, so the page has to work from the row and not from the current cell.
        table()->setCurrentCell(1, 4);
        QSignalSpy incident(m_page.get(), &ExamsPage::openIncidentRequested);
        QSignalSpy preparation(m_page.get(), &ExamsPage::openExamPreparationRequested);
        QSignalSpy exams(m_page.get(), &ExamsPage::openExamsRequested);
        QSignalSpy live(m_page.get(), &ExamsPage::openLiveExamRequested);
        QSignalSpy legacy(m_page.get(), &ExamsPage::openLegacyReviewRequested);
        button("Open Incident Workspace")->click();
        button("Open Exam Preparation")->click();
        button("Open Exams Tab")->click();
        // Without a classic session the receiver decides; the page still asks.
        button("Open Live Exam")->click();
        button("Open Legacy Review")->click();
        QCOMPARE(incident.value(0), QVariantList({1}));
        // The arguments are the incident id and then the exam id; they differ here, which would
        // expose a swap. Opening the workspace needs the incident alone.
        QCOMPARE(preparation.value(0), QVariantList({1, 2}));
        QCOMPARE(exams.value(0), QVariantList({1, 2}));
        QCOMPARE(live.value(0), QVariantList({1, 2}));
        QCOMPARE(legacy.value(0), QVariantList({1, 2}));
        QVERIFY(m_ask->shown.isEmpty());
    }

    void doubleClickOpensPreparation()
    {
        m_page->resize(1200, 500);
        m_page->show();
        refreshed();
        QSignalSpy preparation(m_page.get(), &ExamsPage::openExamPreparationRequested);
        // Measured after the refresh, since before it there is no row 2 and so no rectangle to
        // click in. That row is exam 1 of incident 1, hence the pair 1, 1 below.
        const QRect cell = table()->visualRect(table()->model()->index(2, 1));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(preparation.count(), 1);
        QCOMPARE(preparation.first(), QVariantList({1, 1}));
    }

    // A failed list keeps the rows shown, whose ids still drive the buttons.
    // Past the newest incidents the queue reads, a search still finds the oldest case's exams and
    // they open; the cut queue says how many could show, exactly or, where governance decides, at
    // most.
    void searchFindsTheOldestExamPastTheListCap()
    {
        // Adds 5001 newer exams to the three seeded ones: 5004 in all, of which the table holds
        // 5000. Exam 1 is among those cut off.
        QCOMPARE(QueuePagesFixture::addNewerIncidents(m_db->path(), 5001, true), QString());
        refreshed();
        QCOMPARE(table()->rowCount(), 5000);
        QVERIFY(!shownExams().contains(1));
        auto *notice = m_page->findChild<QLabel *>(QStringLiteral("officeListCut"));
        // isHidden() and not isVisible(): the page has not been shown yet, so isVisible() would be
        // false for the notice whatever its own state.
        QVERIFY(notice && !notice->isHidden());
        QCOMPARE(notice->text(), QStringLiteral("Showing the newest 5000 of 5004 — refine the search"));

        typeSearch(QStringLiteral("c-2026-001"));
        QCOMPARE(shownExams(), QList<int>({2, 1}));
        // The search result is complete, so the notice has to go. Left standing, it would claim
        // that exams were missing.
        QVERIFY(notice->isHidden());
        QSignalSpy preparation(m_page.get(), &ExamsPage::openExamPreparationRequested);
        table()->setCurrentCell(1, 2);
        button("Open Exam Preparation")->click();
        QCOMPARE(preparation.value(0), QVariantList({1, 1}));

        typeSearch(QString());
        m_page->findChildren<QComboBox *>().at(1)->setCurrentIndex(3); // governance "Ready"
        settle(m_page.get());
        QVERIFY(!notice->isHidden());
        // The number of rows is left open here, because it depends on how many exams pass the
        // governance filter. Only the upper bound of 5004 is fixed.
        QVERIFY(notice->text().startsWith(QStringLiteral("Showing the newest ")));
        QVERIFY(notice->text().endsWith(QStringLiteral(" of up to 5004 — refine the search")));
        m_page->resize(1300, 600);
        m_page->show();
        // The picture is taken from the window, which must be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        saveScreenGrab(m_page.get(), QStringLiteral("exams-cut-queue-by-governance"));
    }

    void statusFilterWithoutSearchPastTheListCap_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("rows");
        // An empty list of exams means that the result is too long to spell out, and an empty
        // notice means that it must be hidden.
        QTest::addColumn<QList<int>>("exams");
        QTest::addColumn<QString>("notice");
        QTest::newRow("completed: the oldest incident's exam") << 4 << 1 << QList<int>{1} << QString();
        QTest::newRow("in progress") << 3 << 1 << QList<int>{2} << QString();
        // The added exams are the drafts, 5001 of them; none of the seeded three has that status.
        // Over every status the count is 5001 + 3 = 5004.
        QTest::newRow("draft: cut") << 1 << 5000 << QList<int>()
                                    << QStringLiteral("Showing the newest 5000 of 5001 — refine the search");
        QTest::newRow("every status: cut") << 0 << 5000 << QList<int>()
                                           << QStringLiteral("Showing the newest 5000 of 5004 — refine the search");
    }

    // Without a search text a status filter still covers every exam of the office, counts every
    // passing exam, and lists the newest incidents holding one.
    void statusFilterWithoutSearchPastTheListCap()
    {
        QFETCH(int, status);
        QFETCH(int, rows);
        QFETCH(QList<int>, exams);
        QFETCH(QString, notice);
        QCOMPARE(QueuePagesFixture::addNewerIncidents(m_db->path(), 5001, true), QString());
        // Set before the first refresh, so the answer awaited is the first the table ever shows,
        // and it is already filtered.
        m_page->findChildren<QComboBox *>().at(0)->setCurrentIndex(status);
        refreshed();
        QCOMPARE(table()->rowCount(), rows);
        // For a cut list only the first row is compared: the newest exam, with id 1000 + 1000 +
        // 5001 = 7001.
        if (!exams.isEmpty())
            QCOMPARE(shownExams(), exams);
        else
            QCOMPARE(shownExams().first(), 1000 + 1000 + 5001);
        auto *cut = m_page->findChild<QLabel *>(QStringLiteral("officeListCut"));
        QCOMPARE(cut->isHidden(), notice.isEmpty());
        if (!notice.isEmpty())
            QCOMPARE(cut->text(), notice);
    }

    void unreadableListKeepsTheTable()
    {
        refreshed();
        // A refresh that succeeds clears the selection, so this row also shows that a failed one
        // leaves the table alone: the button below still finds an exam to open.
        table()->setCurrentCell(0, 0);
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), "ALTER TABLE incidents RENAME TO incidents_gone;"),
                 QString());
        refreshed();
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().kind, QStringLiteral("warning"));
        QCOMPARE(m_ask->shown.first().title, QStringLiteral("Exams"));
        QCOMPARE(table()->rowCount(), 3);
        QSignalSpy preparation(m_page.get(), &ExamsPage::openExamPreparationRequested);
        button("Open Exam Preparation")->click();
        QCOMPARE(preparation.count(), 1);
        // No work items remain: a search now shows nothing.
        typeSearch(QStringLiteral("C-2026"));
        QCOMPARE(table()->rowCount(), 0);
    }

    // An office without exams is a normal answer: no rows and no message. Database, service and
    // page are declared in the order of use and destroyed in reverse.
    void emptyDatabaseShowsNoMessage()
    {
        WorkflowTestDatabase empty;
        QVERIFY(empty.isValid());
        WorkflowService service(empty.path());
        ExamsPage page(&service, nullptr, nullptr, m_ask.get());
        page.refresh();
        settle(&page);
        QCOMPARE(page.findChild<QTableWidget *>()->rowCount(), 0);
        QVERIFY(m_ask->shown.isEmpty());
    }
};

// As the test class is defined in this source file, its moc output has to be included below, after
// the class.
QTEST_MAIN(tst_ExamsPage)
#include "tst_ExamsPage.moc"

/*
 * Drives the StartSession and EditSessions dialogs as a user would: finds widgets by object name,
 * types filters, clicks buttons and checks the ids written through the pointers handed to the
 * constructor. Each test fills a database file of its own, while the recording files lie in one
 * directory that the tests share. FakeAskUser stands in for message boxes and keeps what was
 * asked. A filter text is searched after a pause, so checks poll with QTRY macros where an answer
 * needs time and compare at once where it must already be there. Two tests hold searches back to
 * control when they are answered.
 */
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "classic/SessionList.h"
#include "classic/SessionListWorker.h"
#include "classic/ui/EditSessions.h"
#include "classic/ui/EditSessionsModel.h"
#include "classic/ui/StartSession.h"

#include "FakeAskUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// No search of the dialog waits for its pause, and the newest has its answer shown.
bool searchSettledSessionDialogs(const EditSessions &dialog)
{
    // Looks at the dialog's own timers only, so a timer inside a child widget, such as the table
    // or the line edit, cannot keep the wait going.
    for (const QTimer *timer : dialog.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        if (timer->isSingleShot() && timer->isActive())
            return false;
    // An expired pause hands over to a search, so a quiet timer alone does not mean the rows are
    // final; both conditions have to hold.
    return !dialog.isSearching();
}

// Searches answered when, and in the order, the test says.
class HeldSearches : public SessionListSearches
{
public:
    // One search the dialog has asked for: its text and the callback that delivers the rows.
    // Nothing happens in the dialog until the test calls the callback.
    struct Asked
    {
        QString filter;
        Answer answer;
    };
    // The dialog owns this object through a unique_ptr, so the list of asked searches is shared:
    // the test keeps its own pointer and reads the list from outside.
    explicit HeldSearches(std::shared_ptr<QVector<Asked>> asked) : m_asked(std::move(asked)) {}
    void search(const QString &filter, Answer answer) override { m_asked->append({filter, std::move(answer)}); }

private:
    std::shared_ptr<QVector<Asked>> m_asked;
};

// The descriptors this process holds on the database's log: one per open connection.
int descriptorsOn(const QString &databasePath)
{
    // The links in /proc hold resolved paths, so the database path is made canonical too; a
    // temporary directory behind a symbolic link would otherwise never match. The database file
    // must exist, because canonicalFilePath() is empty for a missing one and the count would then
    // be 0.
    const QString log = QFileInfo(databasePath).canonicalFilePath() + QStringLiteral("-wal");
    int count = 0;
    for (const QFileInfo &entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        if (entry.symLinkTarget() == log)
            ++count;
    return count;
}

}

class tst_SessionDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // A fresh path for each test function and each data row, set by init().
    QString m_path;
    // Ends in a slash, because a recording's path is made by appending the session id: session 1
    // is the file "sessions/1". Files stay there from one test to the next, so a test that depends
    // on a length writes the file itself.
    QString m_sessions;
    int m_count = 0;

private slots:
    void initTestCase()
    {
        // A failure here ends the run before any test, since without the directory no database or
        // recording could be written.
        QVERIFY(m_dir.isValid());
        // Both variables are set before the first database is built and stay set for the whole
        // process.
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
        m_sessions = m_dir.filePath("sessions") + "/";
        QVERIFY(QDir().mkpath(m_sessions));
    }
    // The number goes up and is never reused, so no test sees rows of an earlier one and no file
    // has to be deleted in between.
    void init() { m_path = m_dir.filePath(QStringLiteral("Kestrilon%1.db").arg(++m_count)); }

    void startSessionChoosesBoth()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.insertCustomer("Dana", "from Haifa"));
        QVERIFY(db.insertCustomer("Eli", ""));
        QVERIFY(db.insertQuestionSet("Main set"));
        QVERIFY(db.insertQuestionSet("Spare"));
        FakeAskUser ask;
        int customer = -1, set = -1;
        // Customer 2, Eli, is preselected while no question set is, which lets the first OK get
        // past the customer and stop at the set.
        StartSession dialog(&db, &customer, &set, nullptr, 2, &ask);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Start new session"));
        auto *customers = dialog.findChild<QTableWidget *>("usersTable");
        auto *sets = dialog.findChild<QTableWidget *>("questionsTable");
        // Newest first: Eli (2) heads the list.
        QCOMPARE(customers->currentRow(), 0);
        QCOMPARE(sets->horizontalHeaderItem(0)->text(), QStringLiteral("Questions set"));
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.messages, QStringList{"Please, select questions set."});
        // "Haifa" stands in Dana's note and in no name, so this row is found only if the filter
        // reads notes as well.
        dialog.findChild<QLineEdit *>("custormerEdit")->setText("Haifa");
        QTRY_COMPARE(customers->rowCount(), 1);
        // The refill drops the choice: Eli, who was current, is gone, and Dana does not become
        // current by being the one row left.
        QCOMPARE(customers->currentRow(), -1);
        clickButton(&dialog, "okButton");
        // Customer and set are both missing now. The message names the customer, which shows the
        // order in which OK checks them.
        QCOMPARE(ask.messages.last(), QStringLiteral("Please, select customer."));
        customers->setCurrentCell(0, 0);
        dialog.findChild<QLineEdit *>("questionsEdit")->setText("Spa");
        QTRY_COMPARE(sets->rowCount(), 1);
        sets->setCurrentCell(0, 0);
        // Shown before the last click, because a dialog that was never shown is already invisible
        // and the wait below would prove nothing.
        dialog.show();
        clickButton(&dialog, "okButton");
        QTRY_VERIFY(!dialog.isVisible());
        // Ids follow the order of insertion: Dana is customer 1 and "Spare" is set 2. The values
        // are database ids, not row numbers, which were 0 in both tables.
        QCOMPARE(customer, 1);
        QCOMPARE(set, 2);
    }

    // 2,600 customers: the list shows the newest 2,500 and says it is cut; the filter searches
    // the whole table, so the newest and the oldest are found; a preselected customer older than
    // the listed ones is still the choice.
    void startSessionFindsEveryCustomer()
    {
        ClassicDatabase db(m_path);
        // The ids count up with the names, so "Examinee 7" is customer 7 and the checks can use
        // one number for both.
        QVERIFY(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
                           "INSERT INTO customer (name, note) SELECT 'Examinee ' || i, '' FROM n;"));
        QVERIFY(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
                           "INSERT INTO questionsset (name) SELECT 'Set ' || i FROM n;"));
        FakeAskUser ask;
        int customer = -1, set = -1;
        // Customer 7 and set 9 both lie below the listed range: the newest 2,500 of 2,600 are 101
        // to 2600. Each is therefore an extra row, placed at the top and made current.
        StartSession dialog(&db, &customer, &set, nullptr, 7, &ask, 9);
        auto *customers = dialog.findChild<QTableWidget *>("usersTable");
        auto *sets = dialog.findChild<QTableWidget *>("questionsTable");
        auto *customersCut = dialog.findChild<QLabel *>("customersCutNote");
        auto *setsCut = dialog.findChild<QLabel *>("questionSetsCutNote");
        QCOMPARE(customers->rowCount(), 2501); // the newest 2,500 and the preselected one
        QCOMPARE(customers->currentRow(), 0);
        QCOMPARE(customers->item(0, 0)->text(), QStringLiteral("Examinee 7"));
        QCOMPARE(customers->item(1, 0)->text(), QStringLiteral("Examinee 2600"));
        QVERIFY(!customersCut->isHidden());
        QCOMPARE(customersCut->text(), QStringLiteral("Only the newest 2500 entries are listed."));
        QCOMPARE(sets->rowCount(), 2501);
        QCOMPARE(sets->currentRow(), 0);
        QCOMPARE(sets->item(0, 0)->text(), QStringLiteral("Set 9"));
        QCOMPARE(sets->item(1, 0)->text(), QStringLiteral("Set 2600"));
        QVERIFY(!setsCut->isHidden());
        dialog.findChild<QLineEdit *>("custormerEdit")->setText("Examinee 2600");
        // The preselected customer does not match this text, so it must not be added to a filtered
        // list: one row, not two.
        QTRY_COMPARE(customers->rowCount(), 1);
        QCOMPARE(customers->item(0, 0)->text(), QStringLiteral("Examinee 2600"));
        QVERIFY(customersCut->isHidden());
        // Examinee 3, 30 to 39 and 300 to 399: the oldest too, and no cut.
        dialog.findChild<QLineEdit *>("custormerEdit")->setText("Examinee 3");
        QTRY_COMPARE(customers->rowCount(), 111);
        // The rows run from newest to oldest. There are 1 + 10 + 100 = 111 of them, so the last
        // row is 110.
        QCOMPARE(customers->item(110, 0)->text(), QStringLiteral("Examinee 3"));
        QVERIFY(customersCut->isHidden());
        dialog.findChild<QLineEdit *>("questionsEdit")->setText("Set 1");
        // Set 1, 10 to 19, 100 to 199 and 1000 to 1999 make 1 + 10 + 100 + 1000 = 1111 rows, still
        // under the limit of 2,500.
        QTRY_COMPARE(sets->rowCount(), 1111);
        QVERIFY(setsCut->isHidden());
        // OK right after typing takes what was typed: the earlier choice is gone.
        customers->setCurrentCell(110, 0);
        // Row 0 is the newest match, set 1999. It stays chosen to the end, because filtering the
        // customers leaves the table of sets alone.
        sets->setCurrentCell(0, 0);
        dialog.findChild<QLineEdit *>("custormerEdit")->setText("Examinee 2599");
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.messages, QStringList{"Please, select customer."});
        // Compared without waiting: the click itself has to run the search that was still pending,
        // so the new row is there when it returns.
        QCOMPARE(customers->rowCount(), 1);
        customers->setCurrentCell(0, 0);
        dialog.show();
        clickButton(&dialog, "okButton");
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(customer, 2599);
        QCOMPARE(set, 1999);
    }

    void startSessionCancelAndCloseBox()
    {
        ClassicDatabase db(m_path);
        // Neither start value is -1, so a value left alone can be told from one that was written.
        int customer = 5, set = 6;
        {
            StartSession dialog(&db, &customer, &set);
            dialog.show();
            // Closing the window by its box leaves the caller's customer as it was, whereas the
            // Cancel button below writes -1 to both values. A caller cannot treat the two ways out
            // as the same.
            dialog.close();
        }
        QCOMPARE(customer, 5);
        StartSession dialog(&db, &customer, &set);
        clickButton(&dialog, "cancelButton");
        QCOMPARE(customer, -1);
        QCOMPARE(set, -1);
    }

    void sessionListRowsLengthsAndChoice()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.insertCustomer("Dana", "note"));
        // By start time, newest first, the rows are sessions 2, 3 and 1. Session 3 belongs to
        // customer 42, who does not exist, so it is listed with an empty name instead of being
        // left out.
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (1, 1, 1000), (2, 1, 9000), (3, 42, 5000)"));
        {
            QFile chart(m_sessions + "1");
            QVERIFY(chart.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // A recorded second takes 26 * 60 = 1560 bytes, so 312000 bytes make 200 seconds,
            // shown as 00:03:20. The size alone matters; no content is written.
            QVERIFY(chart.resize(312000));
        }
        FakeAskUser ask;
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions, nullptr, &ask);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Open session for review"));
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        // The first list is also the answer to a search, so it is waited for even though no filter
        // was typed.
        QTRY_COMPARE(table->model()->rowCount(), 3);
        QCOMPARE(table->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Length"));
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("Dana"));
        QCOMPARE(table->model()->index(1, 0).data().toString(), QString());
        QCOMPARE(table->model()->index(2, 2).data().toString(), QStringLiteral("00:03:20"));
        // Session 2 has no recording file, which counts as length zero rather than as an error.
        QCOMPARE(table->model()->index(0, 2).data().toString(), QStringLiteral("00:00:00"));
        // The dialog has not been shown, so isVisible() would be false for any child;
        // isVisibleTo() tells whether the label would appear with it.
        QVERIFY(!dialog.findChild<QLabel *>("sessionsStatusLabel")->isVisibleTo(&dialog));
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.messages, QStringList{"Please, select the session."});
        dialog.findChild<QLineEdit *>("sessionsEdit")->setText("Da");
        // Session 3 has no customer name to match and drops out. Sessions 2 and 1 remain, which
        // makes row 1 session 1.
        QTRY_COMPARE(table->model()->rowCount(), 2);
        table->setCurrentIndex(table->model()->index(1, 0));
        dialog.show();
        clickButton(&dialog, "okButton");
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(chosen, 1);
    }

    void removeAsksFirst()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.insertCustomer("Dana", ""));
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (7, 1, 1000), (8, 1, 2000)"));
        FakeAskUser ask;
        // The first confirmation is declined, to see that the question alone removes nothing.
        ask.confirmAnswer = false;
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions, nullptr, &ask);
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        QTRY_COMPARE(table->model()->rowCount(), 2);
        clickButton(&dialog, "removeButton"); // no current row: nothing asked
        QVERIFY(ask.confirmations.isEmpty());
        // Row 0 is session 8, the newer of the two.
        table->setCurrentIndex(table->model()->index(0, 0));
        clickButton(&dialog, "removeButton");
        QCOMPARE(ask.confirmations, QStringList{"Remove this session from the list? Its recording files are kept."});
        QCOMPARE(table->model()->rowCount(), 2);
        ask.confirmAnswer = true;
        clickButton(&dialog, "removeButton");
        // Gone from the list at once, and still gone once the search has answered.
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(table->currentIndex().row(), -1);
        // Waits out any search that follows the removal, since its answer refills the list and
        // must not bring the removed session back.
        QTRY_VERIFY(searchSettledSessionDialogs(dialog));
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(table->model()->index(0, 1).data().toString(), SessionList::startTimeText(1000));
        QVector<int> ids, customers, times;
        // Read from the database itself: the row has to be gone from the table of sessions, not
        // just from the dialog's model.
        QVERIFY(db.sessions(ids, customers, times));
        QCOMPARE(ids, QVector<int>{7});
        clickButton(&dialog, "cancelButton");
        QCOMPARE(chosen, -1);
    }

    // 25,002 sessions: the list holds the newest 25,000 and says it is cut; a key only starts the
    // pause, the search then runs over every session, so the oldest is found by its examinee and
    // chosen; a search that keeps more than the list holds is cut again and says so.
    void everySessionIsFoundPastTheList()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.execute("INSERT INTO customer (id, name, note) VALUES (1, 'Oldest Examinee', ''), "
                           "(2, 'Busy Examinee', '')"));
        // The one session of the oldest examinee. It lies beyond the listed 25,000, so it can be
        // reached only by a search over the whole table.
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (1, 1, 1000)"));
        // Adds sessions 2 to 25002 with start times 2001 to 27001, all later than session 1. With
        // it there are 25,002 sessions, two more than the list takes.
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO sessions (id, userId, time) SELECT 1 + i, 2, 2000 + i FROM n").arg(25001)));
        FakeAskUser ask;
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions, nullptr, &ask);
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        auto *status = dialog.findChild<QLabel *>("sessionsStatusLabel");
        auto *filter = dialog.findChild<QLineEdit *>("sessionsEdit");
        QTRY_COMPARE(table->model()->rowCount(), ClassicDatabase::sessionListLimit);
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(), QStringLiteral("Only the newest 25000 entries are listed."));
        filter->setText("Oldest");
        // The key itself refills nothing.
        QCOMPARE(table->model()->rowCount(), ClassicDatabase::sessionListLimit);
        QTRY_COMPARE(table->model()->rowCount(), 1);
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("Oldest Examinee"));
        QCOMPARE(table->model()->index(0, 1).data().toString(), SessionList::startTimeText(1000));
        QVERIFY(status->isHidden());
        // Both names contain this word, so all 25,002 sessions match and the answer has to be cut
        // again.
        filter->setText("Examinee");
        QTRY_VERIFY(searchSettledSessionDialogs(dialog));
        QCOMPARE(table->model()->rowCount(), ClassicDatabase::sessionListLimit);
        // The top row is the newest session, started at 2000 + 25001 = 27001: a cut takes away the
        // oldest end.
        QCOMPARE(table->model()->index(0, 1).data().toString(), SessionList::startTimeText(2000 + 25001));
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(), QStringLiteral("Only the newest 25000 entries are listed."));
        filter->setText("Oldest Ex");
        QTRY_COMPARE(table->model()->rowCount(), 1);
        table->setCurrentIndex(table->model()->index(0, 0));
        dialog.show();
        clickButton(&dialog, "okButton");
        QTRY_VERIFY(!dialog.isVisible());
        // No message at all, which shows that OK accepts a row chosen after the search was
        // answered.
        QVERIFY(ask.messages.isEmpty());
        QCOMPARE(chosen, 1);
    }

    // OK while a search is still waiting for the pause: the row chosen before it is not the
    // session asked for, so the search runs first and nothing is chosen.
    void okDuringThePauseSearchesFirst()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.execute("INSERT INTO customer (id, name, note) VALUES (1, 'Dana', ''), (2, 'Eli', '')"));
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (1, 1, 1000), (2, 2, 2000)"));
        FakeAskUser ask;
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions, nullptr, &ask);
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        QTRY_COMPARE(table->model()->rowCount(), 2);
        // If OK took this row, the result would be 2, although the text typed next asks for Dana.
        table->setCurrentIndex(table->model()->index(0, 0)); // Eli
        dialog.findChild<QLineEdit *>("sessionsEdit")->setText("Dana");
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.messages, QStringList{"Please, select the session."});
        QCOMPARE(chosen, -1);
        // The click returns before the rows are there, unlike in StartSession, so this check has
        // to wait.
        QTRY_COMPARE(table->model()->rowCount(), 1);
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("Dana"));
    }

    void cutListShowsStatus()
    {
        ClassicDatabase db(m_path);
        // One session more than the limit is the smallest number that must be cut. Customer 1 is
        // not in the database, and the sessions count all the same.
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO sessions (id, userId, time) SELECT i, 1, i FROM n").arg(ClassicDatabase::sessionListLimit + 1)));
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions);
        auto *status = dialog.findChild<QLabel *>("sessionsStatusLabel");
        QTRY_VERIFY(status->isVisibleTo(&dialog));
        QCOMPARE(status->text(), QStringLiteral("Only the newest 25000 entries are listed."));
        QCOMPARE(dialog.findChild<QTableView *>("sessionsTable")->model()->rowCount(), ClassicDatabase::sessionListLimit);
    }

    // As shown, the whole date and length of every row stand inside the list, in either language,
    // a list long enough to scroll among them, and again after the filter refilled it.
    void sessionListShowsWholeColumns_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("sessions");
        QTest::addColumn<qint64>("seconds"); // the oldest session's recorded length
        for (const char *language : {"en", "he"}) {
            QTest::addRow("%s, three rows", language) << QString::fromLatin1(language) << 3 << qint64(200);
            // Forty rows are meant to overflow the list, so that a vertical scroll bar takes its
            // share of the width the columns have.
            QTest::addRow("%s, forty rows", language) << QString::fromLatin1(language) << 40 << qint64(200);
            // 100 * 3600 + 1 seconds is 100:00:01, one digit wider than the usual length text.
            QTest::addRow("%s, over 99 hours", language) << QString::fromLatin1(language) << 3 << qint64(100 * 3600 + 1);
        }
    }
    void sessionListShowsWholeColumns()
    {
        QFETCH(QString, language);
        QFETCH(int, sessions);
        QFETCH(qint64, seconds);
        KestrilonNext::ApplicationUiTranslator translator(language);
        // Set for the whole application, so it has to go back to "en": other tests compare English
        // texts.
        qApp->setProperty("kestrilonUiLocale", language);
        if (language != QLatin1String("en"))
            QCoreApplication::installTranslator(&translator);
        // A failed check returns from the function at once, so the restoring is left to a guard.
        // Declared after the translator and before the dialog, it runs once the dialog is gone and
        // while the translator still exists.
        const auto restore = qScopeGuard([&translator] {
            QCoreApplication::removeTranslator(&translator);
            qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
        });
        ClassicDatabase db(m_path);
        QVERIFY(db.insertCustomer(QString::fromUtf8("דנה לוי-כהן מרמת השרון"), QString()));
        // Sessions 101 and up start one hour apart. Number 101 is the oldest, so it takes the last
        // row, and its recording is the one given a length below.
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO sessions (id, userId, time) SELECT 100 + i, 1, 1796000000 + 3600 * i FROM n").arg(sessions)));
        {
            QFile chart(m_sessions + "101");
            QVERIFY(chart.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(chart.resize(26 * 60 * seconds)); // 00:03:20, or 100:00:01
        }
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions);
        dialog.show();
        // Columns get their real widths from a laid-out window, so nothing is measured before it
        // is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        QTRY_COMPARE(table->model()->rowCount(), sessions);
        QAbstractItemView *view = table; // the table's own sizeHintForColumn is not public
        // Column 1 holds the date and column 2 the length. The name in column 0 is left out, as it
        // may be shortened. Run once for the first list and once after the filter.
        const auto check = [&] {
            QHeaderView *header = table->horizontalHeader();
            for (int column : {1, 2}) {
                // This is the left edge of the section in the viewport for either layout
                // direction, so one pair of bounds serves English and Hebrew: not below 0, and not
                // past the right side.
                const int start = header->sectionViewportPosition(column);
                const int size = header->sectionSize(column);
                const int wanted = view->sizeHintForColumn(column);
                QVERIFY2(size >= wanted, qPrintable(QStringLiteral("column %1: %2 < %3").arg(column).arg(size).arg(wanted)));
                QVERIFY2(start >= 0 && start + size <= table->viewport()->width(),
                         qPrintable(QStringLiteral("column %1 at %2+%3 in %4")
                                        .arg(column).arg(start).arg(size).arg(table->viewport()->width())));
            }
        };
        QTRY_VERIFY(table->viewport()->width() > 0);
        // A length past 99 hours widens its column once it is made.
        QTRY_VERIFY(table->horizontalHeader()->sectionSize(2) >= view->sizeHintForColumn(2));
        check();
        // A failed QVERIFY2 inside the lambda returns from the lambda alone, so the test function
        // has to stop by itself.
        if (QTest::currentTestFailed())
            return;
        dialog.findChild<QLineEdit *>("sessionsEdit")->setText(QString::fromUtf8("דנה"));
        // The filter matches the one customer who has all the sessions, so the row count stays the
        // same and cannot tell when the refill is done.
        QTRY_VERIFY(searchSettledSessionDialogs(dialog));
        QCOMPARE(table->model()->rowCount(), sessions);
        QTRY_VERIFY(table->horizontalHeader()->sectionSize(2) >= view->sizeHintForColumn(2));
        check();
    }

    // A search over every session makes the dates and lengths of the rows it shows, never of the
    // rows nobody scrolls to (no column is sized by reading its rows).
    void searchMakesOnlyWhatIsShown()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.execute("INSERT INTO customer (id, name, note) VALUES (1, 'Busy Examinee', ''), (2, 'Other', '')"));
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (1, 2, 1000)"));
        // Sessions 2 to 3001 belong to the busy examinee. With session 1 of the other there are
        // 3,001 at first and 3,000 after the filter.
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO sessions (id, userId, time) SELECT 1 + i, 1, 2000 + i FROM n").arg(3000)));
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        auto *model = qobject_cast<EditSessionsModel *>(table->model());
        QVERIFY(model);
        QTRY_COMPARE(model->rowCount(), 3001);
        dialog.findChild<QLineEdit *>("sessionsEdit")->setText("Busy");
        QTRY_COMPARE(model->rowCount(), 3000);
        // Shown: the rows in view have their texts.
        QTRY_VERIFY(model->textsMade() > 0);
        // Lets pending layout and paint work happen first, so that texts it still makes are part
        // of the count.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const int rowHeight = table->verticalHeader()->defaultSectionSize();
        // Two rows are added for those partly visible at the top and the bottom, and qMax() keeps
        // a height of 0 from being a divisor. A viewport of 300 with rows of 30 gives 12, which
        // allows 24 texts.
        const int inView = table->viewport()->height() / qMax(1, rowHeight) + 2;
        // The bound depends on the height of the window, not on the 3,000 rows found, so reading a
        // whole column to size it would go far beyond it.
        QVERIFY2(model->textsMade() <= 2 * inView,
                 qPrintable(QStringLiteral("%1 texts for %2 rows in view").arg(model->textsMade()).arg(inView)));
        const int firstShown = table->rowAt(0);
        QCOMPARE(firstShown, 0);
        // Read after the count was checked, since asking the model for a date may itself make a
        // text.
        QCOMPARE(model->index(0, 1).data().toString(), SessionList::startTimeText(2000 + 3000));
    }

    // The date and length of a row in view are its own session's, after scrolling and after a
    // search put another session in its place.
    void shownRowsHaveTheirOwnDateAndLength()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.execute("INSERT INTO customer (id, name, note) VALUES (1, 'Dana', ''), (2, 'Eli', '')"));
        // Session i: Dana's when even, Eli's when odd; started at 1796000000 + 61 i, i seconds long.
        QVERIFY(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                           "INSERT INTO sessions (id, userId, time) SELECT i, 1 + i % 2, 1796000000 + 61 * i FROM n"));
        // One file for each session, truncated first because an earlier test may have left one. No
        // two lengths are equal, and start times 61 seconds apart fall in different minutes, so a
        // row that shows another session's values stands out.
        for (int id = 1; id <= 300; ++id) {
            QFile chart(m_sessions + QString::number(id));
            QVERIFY(chart.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(chart.resize(qint64(26) * 60 * id));
        }
        // The expected text comes from the same function the application has for lengths: this
        // test is about which session a row shows, not about the format.
        const auto lengthOf = [](int id) { return SessionList::recordedLengthText(qint64(26) * 60 * id); };
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        QAbstractItemModel *model = table->model();
        QTRY_COMPARE(model->rowCount(), 300);
        // Row r holds session 300 - r.
        QCOMPARE(model->index(0, 1).data().toString(), SessionList::startTimeText(1796000000 + 61 * 300));
        QCOMPARE(model->index(0, 2).data().toString(), lengthOf(300));
        table->scrollTo(model->index(150, 0), QAbstractItemView::PositionAtTop);
        // Polled until the scroll has taken effect. Rows and sessions meet here: row 150 is
        // session 300 - 150 = 150, an even one and so Dana's.
        QTRY_COMPARE(table->rowAt(0), 150);
        QCOMPARE(model->index(150, 0).data().toString(), QStringLiteral("Dana"));
        QCOMPARE(model->index(150, 1).data().toString(), SessionList::startTimeText(1796000000 + 61 * 150));
        QCOMPARE(model->index(150, 2).data().toString(), lengthOf(150));
        QCOMPARE(model->index(151, 2).data().toString(), lengthOf(149));
        // Eli's sessions only: row r is now session 299 - 2 r.
        dialog.findChild<QLineEdit *>("sessionsEdit")->setText("Eli");
        QTRY_COMPARE(model->rowCount(), 150);
        // The first two rows, one from the middle and the last: sessions 299, 297, 149 and 1. Each
        // of these rows stood for another session before the filter, so a text kept by row number
        // would be wrong.
        for (int row : {0, 1, 75, 149}) {
            const int id = 299 - 2 * row;
            QCOMPARE(model->index(row, 0).data().toString(), QStringLiteral("Eli"));
            QCOMPARE(model->index(row, 1).data().toString(), SessionList::startTimeText(1796000000 + 61 * id));
            QCOMPARE(model->index(row, 2).data().toString(), lengthOf(id));
        }
    }

    // Answers that come out of order: the list shows the newest search's rows, an answer to an
    // older text never replaces them, and a row chosen while a search is out is not taken.
    void staleAnswerNeverReplacesANewerOne()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.execute("INSERT INTO customer (id, name, note) VALUES (1, 'Dana', ''), (2, 'Eli', '')"));
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (1, 1, 1000), (2, 2, 2000), (3, 2, 3000)"));
        auto asked = std::make_shared<QVector<HeldSearches::Asked>>();
        FakeAskUser ask;
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions, nullptr, &ask, std::make_unique<HeldSearches>(asked));
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        auto *filter = dialog.findChild<QLineEdit *>("sessionsEdit");
        // Runs the real search for the text of request i and delivers the rows on the test's own
        // thread, so the effect can be checked straight after. Requests are numbered in the order
        // they were asked.
        const auto answer = [&](int i) { asked->at(i).answer(SessionList::search(db, asked->at(i).filter)); };
        const auto names = [table] {
            QStringList shown;
            for (int row = 0; row < table->model()->rowCount(); ++row)
                shown << table->model()->index(row, 0).data().toString();
            return shown;
        };
        // The constructor has already asked for the first list, and the table stays empty until
        // that answer comes.
        QCOMPARE(asked->size(), 1);
        QCOMPARE(table->model()->rowCount(), 0);
        answer(0);
        QCOMPARE(names(), (QStringList{"Eli", "Eli", "Dana"}));
        QVERIFY(!dialog.isSearching());

        filter->setText("Dana");
        // The pause has to run out before the next text is typed. Otherwise the two texts would
        // end in a single search and there would be no older answer to deliver.
        QTRY_COMPARE(asked->size(), 2);
        filter->setText("Eli");
        QTRY_COMPARE(asked->size(), 3);
        QCOMPARE(asked->at(1).filter, QStringLiteral("Dana"));
        QCOMPARE(asked->at(2).filter, QStringLiteral("Eli"));
        // The newest first, then the older one.
        answer(2);
        QCOMPARE(names(), (QStringList{"Eli", "Eli"}));
        answer(1);
        QCOMPARE(names(), (QStringList{"Eli", "Eli"}));
        QVERIFY(!dialog.isSearching());

        // The older answer first: the list waits for the newest.
        filter->setText("D");
        QTRY_COMPARE(asked->size(), 4);
        filter->setText("Da");
        QTRY_COMPARE(asked->size(), 5);
        // Taking this answer would show Dana's row, because "D" does not match Eli. The unchanged
        // list shows that it was dropped, and the dialog still counts as searching.
        answer(3);
        QCOMPARE(names(), (QStringList{"Eli", "Eli"}));
        QVERIFY(dialog.isSearching());
        // A row of the list as it stood is not the session asked for.
        table->setCurrentIndex(table->model()->index(0, 0));
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.messages, QStringList{"Please, select the session."});
        QCOMPARE(chosen, -1);
        answer(4);
        QCOMPARE(names(), QStringList{"Dana"});
        QVERIFY(!dialog.isSearching());
        // The row made current while the search was out does not carry over to the new rows; the
        // user has to choose again.
        QCOMPARE(table->currentIndex().row(), -1);
        table->setCurrentIndex(table->model()->index(0, 0));
        dialog.show();
        clickButton(&dialog, "okButton");
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(chosen, 1);
    }

    // A careless caller closes and destroys the dialog while its search runs on the worker: the
    // window's thread does not wait for the search, no answer reaches the gone dialog, and the
    // worker's thread and connection end once the search returns.
    void closedWhileItsSearchRuns()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.execute("INSERT INTO customer (id, name, note) VALUES (1, 'Dana', '')"));
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (1, 1, 1000)"));
        const int before = descriptorsOn(m_path);
        // Shared by the test and the worker's thread. The lock guards the fields: released opens
        // the gate, searching counts searches that have begun and answered those that have
        // finished.
        struct Held
        {
            std::mutex lock;
            std::condition_variable wake;
            bool released = false;
            int searching = 0;
            int answered = 0;
        };
        auto held = std::make_shared<Held>();
        // Stands in for the worker's search and stops at the gate until released is set. The lock
        // is given up before the real search and taken again to count the answer.
        const SessionListWorker::Search search = [held](ClassicDatabase &database, const QString &filter) {
            {
                std::unique_lock<std::mutex> locked(held->lock);
                ++held->searching;
                // The condition is checked before sleeping and after each wake-up, so neither an
                // early release nor a wake-up without cause breaks the wait.
                held->wake.wait(locked, [&held] { return held->released; });
            }
            SessionList::Found found = SessionList::search(database, filter);
            std::lock_guard<std::mutex> locked(held->lock);
            ++held->answered;
            return found;
        };
        const auto searching = [held] {
            std::lock_guard<std::mutex> locked(held->lock);
            return held->searching;
        };
        // The test's own holders of the search's state; the worker and its thread add theirs.
        const long holders = held.use_count();
        int chosen = -1;
        // Created with new because the test destroys it at a chosen moment, in the middle of the
        // search. The worker gets the path, not the database object, and opens a connection of its
        // own.
        auto *dialog = new EditSessions(&db, &chosen, m_sessions, nullptr, nullptr,
                                        std::make_unique<SessionListWorker>(m_path, search));
        dialog->show();
        // The search must have begun before the dialog is closed; otherwise the close could come
        // first and nothing would be running.
        QTRY_COMPARE(searching(), 1);
        QVERIFY(descriptorsOn(m_path) > before);
        clickButton(dialog, "cancelButton");
        QTRY_VERIFY(!dialog->isVisible());
        delete dialog; // would never return if it waited for the held search
        {
            std::lock_guard<std::mutex> locked(held->lock);
            // Set under the lock and followed by the notification, so the waiting thread cannot
            // check the old value and then miss the wake-up.
            held->released = true;
        }
        held->wake.notify_all();
        QTRY_COMPARE(held.use_count(), holders);
        // The search ran through to its end although nobody was left to receive its rows.
        QCOMPARE(held->answered, 1);
        QTRY_COMPARE(descriptorsOn(m_path), before);
        // Gives an answer still queued for this thread the chance to be delivered before the last
        // check.
        QCoreApplication::processEvents();
        QCOMPARE(chosen, -1);
    }
};

QTEST_MAIN(tst_SessionDialogs)
#include "tst_SessionDialogs.moc"

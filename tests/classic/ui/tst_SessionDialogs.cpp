#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "classic/SessionList.h"
#include "classic/ui/EditSessions.h"
#include "classic/ui/StartSession.h"

#include "FakeAskUser.h"

#include <QDir>
#include <QFile>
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

namespace {

// No search of the dialog waits for its pause.
bool searchSettledSessionDialogs(const QWidget &dialog)
{
    for (const QTimer *timer : dialog.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        if (timer->isSingleShot() && timer->isActive())
            return false;
    return true;
}

}

class tst_SessionDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    QString m_sessions;
    int m_count = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
        m_sessions = m_dir.filePath("sessions") + "/";
        QVERIFY(QDir().mkpath(m_sessions));
    }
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
        StartSession dialog(&db, &customer, &set, nullptr, 2, &ask);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Start new session"));
        auto *customers = dialog.findChild<QTableWidget *>("usersTable");
        auto *sets = dialog.findChild<QTableWidget *>("questionsTable");
        // Newest first: Eli (2) heads the list.
        QCOMPARE(customers->currentRow(), 0);
        QCOMPARE(sets->horizontalHeaderItem(0)->text(), QStringLiteral("Questions set"));
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.messages, QStringList{"Please, select questions set."});
        dialog.findChild<QLineEdit *>("custormerEdit")->setText("Haifa");
        QTRY_COMPARE(customers->rowCount(), 1);
        QCOMPARE(customers->currentRow(), -1);
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.messages.last(), QStringLiteral("Please, select customer."));
        customers->setCurrentCell(0, 0);
        dialog.findChild<QLineEdit *>("questionsEdit")->setText("Spa");
        QTRY_COMPARE(sets->rowCount(), 1);
        sets->setCurrentCell(0, 0);
        dialog.show();
        clickButton(&dialog, "okButton");
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(customer, 1);
        QCOMPARE(set, 2);
    }

    // 2,600 customers: the list shows the newest 2,500 and says it is cut; the filter searches
    // the whole table, so the newest and the oldest are found; a preselected customer older than
    // the listed ones is still the choice.
    void startSessionFindsEveryCustomer()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
                           "INSERT INTO customer (name, note) SELECT 'Examinee ' || i, '' FROM n;"));
        QVERIFY(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
                           "INSERT INTO questionsset (name) SELECT 'Set ' || i FROM n;"));
        FakeAskUser ask;
        int customer = -1, set = -1;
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
        QTRY_COMPARE(customers->rowCount(), 1);
        QCOMPARE(customers->item(0, 0)->text(), QStringLiteral("Examinee 2600"));
        QVERIFY(customersCut->isHidden());
        // Examinee 3, 30 to 39 and 300 to 399: the oldest too, and no cut.
        dialog.findChild<QLineEdit *>("custormerEdit")->setText("Examinee 3");
        QTRY_COMPARE(customers->rowCount(), 111);
        QCOMPARE(customers->item(110, 0)->text(), QStringLiteral("Examinee 3"));
        QVERIFY(customersCut->isHidden());
        dialog.findChild<QLineEdit *>("questionsEdit")->setText("Set 1");
        QTRY_COMPARE(sets->rowCount(), 1111);
        QVERIFY(setsCut->isHidden());
        // OK right after typing takes what was typed: the earlier choice is gone.
        customers->setCurrentCell(110, 0);
        sets->setCurrentCell(0, 0);
        dialog.findChild<QLineEdit *>("custormerEdit")->setText("Examinee 2599");
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.messages, QStringList{"Please, select customer."});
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
        int customer = 5, set = 6;
        {
            StartSession dialog(&db, &customer, &set);
            dialog.show();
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
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (1, 1, 1000), (2, 1, 9000), (3, 42, 5000)"));
        {
            QFile chart(m_sessions + "1");
            QVERIFY(chart.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(chart.resize(312000));
        }
        FakeAskUser ask;
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions, nullptr, &ask);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Open session for review"));
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        QCOMPARE(table->model()->rowCount(), 3);
        QCOMPARE(table->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Length"));
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("Dana"));
        QCOMPARE(table->model()->index(1, 0).data().toString(), QString());
        QCOMPARE(table->model()->index(2, 2).data().toString(), QStringLiteral("00:03:20"));
        QCOMPARE(table->model()->index(0, 2).data().toString(), QStringLiteral("00:00:00"));
        QVERIFY(!dialog.findChild<QLabel *>("sessionsStatusLabel")->isVisibleTo(&dialog));
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.messages, QStringList{"Please, select the session."});
        dialog.findChild<QLineEdit *>("sessionsEdit")->setText("Da");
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
        ask.confirmAnswer = false;
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions, nullptr, &ask);
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        clickButton(&dialog, "removeButton"); // no current row: nothing asked
        QVERIFY(ask.confirmations.isEmpty());
        table->setCurrentIndex(table->model()->index(0, 0));
        clickButton(&dialog, "removeButton");
        QCOMPARE(ask.confirmations, QStringList{"Remove this session from the list? Its recording files are kept."});
        QCOMPARE(table->model()->rowCount(), 2);
        ask.confirmAnswer = true;
        clickButton(&dialog, "removeButton");
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(table->currentIndex().row(), -1);
        QVector<int> ids, customers, times;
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
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (1, 1, 1000)"));
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO sessions (id, userId, time) SELECT 1 + i, 2, 2000 + i FROM n").arg(25001)));
        FakeAskUser ask;
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions, nullptr, &ask);
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        auto *status = dialog.findChild<QLabel *>("sessionsStatusLabel");
        auto *filter = dialog.findChild<QLineEdit *>("sessionsEdit");
        QCOMPARE(table->model()->rowCount(), ClassicDatabase::sessionListLimit);
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(), QStringLiteral("Only the newest 25000 entries are listed."));
        filter->setText("Oldest");
        // The key itself refills nothing.
        QCOMPARE(table->model()->rowCount(), ClassicDatabase::sessionListLimit);
        QTRY_COMPARE(table->model()->rowCount(), 1);
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("Oldest Examinee"));
        QCOMPARE(table->model()->index(0, 1).data().toString(), SessionList::startTimeText(1000));
        QVERIFY(status->isHidden());
        filter->setText("Examinee");
        QTRY_VERIFY(searchSettledSessionDialogs(dialog));
        QCOMPARE(table->model()->rowCount(), ClassicDatabase::sessionListLimit);
        QCOMPARE(table->model()->index(0, 1).data().toString(), SessionList::startTimeText(2000 + 25001));
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(), QStringLiteral("Only the newest 25000 entries are listed."));
        filter->setText("Oldest Ex");
        QTRY_COMPARE(table->model()->rowCount(), 1);
        table->setCurrentIndex(table->model()->index(0, 0));
        dialog.show();
        clickButton(&dialog, "okButton");
        QTRY_VERIFY(!dialog.isVisible());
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
        table->setCurrentIndex(table->model()->index(0, 0)); // Eli
        dialog.findChild<QLineEdit *>("sessionsEdit")->setText("Dana");
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.messages, QStringList{"Please, select the session."});
        QCOMPARE(chosen, -1);
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("Dana"));
    }

    void cutListShowsStatus()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO sessions (id, userId, time) SELECT i, 1, i FROM n").arg(ClassicDatabase::sessionListLimit + 1)));
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions);
        auto *status = dialog.findChild<QLabel *>("sessionsStatusLabel");
        QVERIFY(status->isVisibleTo(&dialog));
        QCOMPARE(status->text(), QStringLiteral("Only the newest 25000 entries are listed."));
        QCOMPARE(dialog.findChild<QTableView *>("sessionsTable")->model()->rowCount(), ClassicDatabase::sessionListLimit);
    }

    // As shown, the whole date and length of every row stand inside the list, in either language,
    // a list long enough to scroll among them, and again after the filter refilled it.
    void sessionListShowsWholeColumns_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("sessions");
        for (const char *language : {"en", "he"}) {
            QTest::addRow("%s, three rows", language) << QString::fromLatin1(language) << 3;
            QTest::addRow("%s, forty rows", language) << QString::fromLatin1(language) << 40;
        }
    }
    void sessionListShowsWholeColumns()
    {
        QFETCH(QString, language);
        QFETCH(int, sessions);
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->setProperty("kestrilonUiLocale", language);
        if (language != QLatin1String("en"))
            QCoreApplication::installTranslator(&translator);
        const auto restore = qScopeGuard([&translator] {
            QCoreApplication::removeTranslator(&translator);
            qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
        });
        ClassicDatabase db(m_path);
        QVERIFY(db.insertCustomer(QString::fromUtf8("דנה לוי-כהן מרמת השרון"), QString()));
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO sessions (id, userId, time) SELECT 100 + i, 1, 1796000000 + 3600 * i FROM n").arg(sessions)));
        {
            QFile chart(m_sessions + "101");
            QVERIFY(chart.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(chart.resize(26 * 60 * 200)); // 00:03:20
        }
        int chosen = -1;
        EditSessions dialog(&db, &chosen, m_sessions);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *table = dialog.findChild<QTableView *>("sessionsTable");
        QCOMPARE(table->model()->rowCount(), sessions);
        QAbstractItemView *view = table; // the table's own sizeHintForColumn is not public
        const auto check = [&] {
            QHeaderView *header = table->horizontalHeader();
            for (int column : {1, 2}) {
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
        check();
        if (QTest::currentTestFailed())
            return;
        dialog.findChild<QLineEdit *>("sessionsEdit")->setText(QString::fromUtf8("דנה"));
        QTRY_VERIFY(searchSettledSessionDialogs(dialog));
        QCOMPARE(table->model()->rowCount(), sessions);
        check();
    }
};

QTEST_MAIN(tst_SessionDialogs)
#include "tst_SessionDialogs.moc"

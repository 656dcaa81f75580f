/*
 * Checks the dialog that lists subjects beside their recordings, and what its buttons make the
 * application do. Some tests build the dialog directly and have to call refreshSubjects() to fill
 * it; others go through showSubjectsAndHistory() with a runner that plays a script where the modal
 * loop would be. The application's side is a set of callbacks that write their names into m_calls,
 * so a test can compare both the calls and their order. init() builds the same small database anew
 * for each test and data row.
 */
#include "app/ClassicDatabase.h"
#include "classic/DialogRunner.h"
#include "classic/ui/SubjectsHistoryDialog.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// Answers the dialog by a script instead of a modal loop.
class ScriptedRunner : public DialogRunner
{
public:
    // The script clicks while the dialog is "running", and the result those clicks left is
    // returned just as a modal loop would return it. It comes back at once, so a script has to do
    // all its work in one go.
    int exec(QDialog &dialog) override
    {
        ++runs;
        // Calling an empty std::function throws, and one test sets no script because the dialog
        // must not be run at all.
        if (script)
            script(dialog);
        return dialog.result();
    }
    void show(QWidget &) override {}
    std::function<void(QDialog &)> script;
    int runs = 0;
};

// The texts of one column from top to bottom, in the order shown. Each cell must hold an item,
// since item() is null for an empty one.
QStringList column(QTableWidget *table, int c)
{
    QStringList values;
    for (int r = 0; r < table->rowCount(); ++r)
        values << table->item(r, c)->text();
    return values;
}

}

class tst_SubjectsHistoryDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Held by pointer so that init() can close the database before it deletes the file.
    std::unique_ptr<ClassicDatabase> m_db;
    QStringList m_calls;

    // Callbacks that note what was called. They point back to this object, and the recording state
    // is fixed when they are made.
    SubjectsHistoryCalls calls(bool recording = false)
    {
        SubjectsHistoryCalls c;
        c.recordingInProgress = [recording] { return recording; };
        c.manageSubjects = [this] {
            m_calls << "manage subjects";
            // Changes the data behind the open dialog, so a list that is not read again afterwards
            // is caught by its row count.
            QVERIFY(m_db->insertCustomer("Added While Open", ""));
        };
        c.manageQuestionnaires = [this] { m_calls << "manage questionnaires"; };
        c.openReview = [this](int id) { m_calls << QStringLiteral("review %1").arg(id); };
        c.setPreselectedSubject = [this](int id) { m_calls << QStringLiteral("preselect %1").arg(id); };
        c.startSession = [this] { m_calls << "start"; };
        return c;
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
        // The connection is closed first, then the file is removed, then a new database is made: a
        // file still open could keep old rows or refuse to be deleted.
        m_db.reset();
        QFile::remove(m_dir.filePath("Kestrilon.db"));
        m_db.reset(new ClassicDatabase(m_dir.filePath("Kestrilon.db")));
        QVERIFY(m_db->createTables());
        // The number 12 appears as an id, inside the id 112 and in the note of subject 10, which
        // lets a search tell an exact id from a partial one.
        QVERIFY(m_db->execute("INSERT INTO customer (id, name, note) VALUES (2, 'Dana Levi', 'Haifa'),"
                              " (10, 'Avi Cohen', 'room 12'), (12, 'Noa', ''), (112, 'Eli', 'night')"));
        // Ids and times disagree on purpose: recording 8 has the highest id but the earliest time
        // of subject 2.
        QVERIFY(m_db->execute("INSERT INTO sessions (id, userID, time) VALUES (5, 2, 1700000000),"
                              " (6, 2, 1700090000), (7, 10, 1700000500), (8, 2, 1690000000)"));
        m_calls.clear();
    }

    void listsSubjectsAndTheirRecordingsNewestFirst()
    {
        SubjectsHistoryDialog dialog(*m_db, calls());
        dialog.refreshSubjects();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Subjects and recording history"));
        QCOMPARE(dialog.size(), QSize(1050, 700));
        auto *subjects = dialog.findChild<QTableWidget *>("subjectsTable");
        auto *recordings = dialog.findChild<QTableWidget *>("recordingsTable");
        QCOMPARE(subjects->horizontalHeaderItem(0)->text(), QStringLiteral("Subject ID"));
        QCOMPARE(recordings->horizontalHeaderItem(1)->text(), QStringLiteral("Recorded date"));
        QCOMPARE(dialog.findChild<QLineEdit *>("subjectsSearch")->placeholderText(),
                 QStringLiteral("Search name, note or exact subject ID"));
        QCOMPARE(column(subjects, 0), (QStringList{"2", "10", "12", "112"}));
        // Sorting by the id header is numeric: 2 before 10.
        subjects->sortItems(0, Qt::DescendingOrder);
        // Sorted as text, the descending order would be 2, 12, 112, 10.
        QCOMPARE(column(subjects, 0), (QStringList{"112", "12", "10", "2"}));
        // Back to ascending order, since the row numbers used below count on it: row 0 is subject
        // 2, row 1 is subject 10 and row 2 is subject 12.
        subjects->sortItems(0, Qt::AscendingOrder);
        subjects->setCurrentCell(0, 0);
        // Ordered by time, not by id: 1700090000, 1700000000, 1690000000.
        QCOMPARE(column(recordings, 0), (QStringList{"6", "5", "8"}));
        QCOMPARE(column(recordings, 1).first(),
                 QDateTime::fromSecsSinceEpoch(1700090000).toString("yyyy-MM-dd HH:mm:ss"));
        subjects->setCurrentCell(1, 0);
        QCOMPARE(column(recordings, 0), QStringList{"7"});
        subjects->setCurrentCell(2, 0);
        // Subject 12 has no recordings, so the row of the subject shown before must be cleared
        // away.
        QCOMPARE(recordings->rowCount(), 0);
        QVERIFY(dialog.findChild<QLabel *>("recordingsCutNote")->isHidden());
    }

    void searchByNameNoteOrExactId_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("ids");
        // Subject 10 is found by its note "room 12" and subject 12 by its id. Subject 112 stays
        // out, because an id has to match as a whole.
        QTest::newRow("12") << "12" << QStringList{"10", "12"};
        QTest::newRow("name, blanks, any case") << "  cOHEN " << QStringList{"10"};
        QTest::newRow("note") << "HAIFA" << QStringList{"2"};
        QTest::newRow("none") << "zzz" << QStringList{};
    }

    void searchByNameNoteOrExactId()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, ids);
        SubjectsHistoryDialog dialog(*m_db, calls());
        dialog.refreshSubjects();
        dialog.findChild<QLineEdit *>("subjectsSearch")->setText(search);
        auto *subjects = dialog.findChild<QTableWidget *>("subjectsTable");
        QTRY_COMPARE(column(subjects, 0), ids);
        // With no subject left to be current, the recordings of the former one must go too.
        if (ids.isEmpty())
            QCOMPARE(dialog.findChild<QTableWidget *>("recordingsTable")->rowCount(), 0);
    }

    void reviewingARecordingOpensIt()
    {
        ScriptedRunner runner;
        runner.script = [](QDialog &d) {
            // No subject is chosen here, so the dialog has to open with the first one current.
            // That is subject 2 with recordings 6, 5 and 8, and row 1 is recording 5.
            d.findChild<QTableWidget *>("recordingsTable")->setCurrentCell(1, 0);
            d.findChild<QPushButton *>("reviewRecording")->click();
        };
        SubjectsHistoryDialog::showSubjectsAndHistory(*m_db, calls(), nullptr, &runner);
        QCOMPARE(m_calls, QStringList{"review 5"});
    }

    void newExamPreselectsTheSubjectForOneStart()
    {
        ScriptedRunner runner;
        runner.script = [](QDialog &d) {
            d.findChild<QLineEdit *>("subjectsSearch")->setText("Cohen");
            // Clicked straight after typing, without waiting for the list: the button has to act
            // on the text just entered and not on the subject that was current before.
            d.findChild<QPushButton *>("newExamForSubject")->click();
        };
        SubjectsHistoryDialog::showSubjectsAndHistory(*m_db, calls(), nullptr, &runner);
        // The preselection is taken back with -1 after the start, so it does not carry over to a
        // later session.
        QCOMPARE(m_calls, (QStringList{"preselect 10", "start", "preselect -1"}));
    }

    void nothingSelectedDoesNothing()
    {
        ScriptedRunner runner;
        runner.script = [](QDialog &d) {
            d.findChild<QLineEdit *>("subjectsSearch")->setText("zzz");
            d.findChild<QPushButton *>("newExamForSubject")->click();
            d.findChild<QPushButton *>("reviewRecording")->click();
            // Still 0 after both clicks: with nothing selected, neither button has accepted the
            // dialog.
            QCOMPARE(d.result(), 0);
            d.findChild<QPushButton *>("closeSubjects")->click();
        };
        SubjectsHistoryDialog::showSubjectsAndHistory(*m_db, calls(), nullptr, &runner);
        QCOMPARE(runner.runs, 1);
        QVERIFY(m_calls.isEmpty());
    }

    void manageButtonsCallTheCatalogues()
    {
        ScriptedRunner runner;
        runner.script = [](QDialog &d) {
            d.findChild<QPushButton *>("manageSubjects")->click();
            d.findChild<QPushButton *>("manageQuestionnaires")->click();
            // Four subjects from init() and the one added by the callback. There is no wait, so
            // the list must have been read again by the time the clicks return.
            QCOMPARE(d.findChild<QTableWidget *>("subjectsTable")->rowCount(), 5);
            d.findChild<QPushButton *>("closeSubjects")->click();
        };
        SubjectsHistoryDialog::showSubjectsAndHistory(*m_db, calls(), nullptr, &runner);
        QCOMPARE(m_calls, (QStringList{"manage subjects", "manage questionnaires"}));
    }

    void nothingWhileRecording()
    {
        ScriptedRunner runner;
        SubjectsHistoryDialog::showSubjectsAndHistory(*m_db, calls(true), nullptr, &runner);
        // While a recording runs, the dialog is not even handed to the runner.
        QCOMPARE(runner.runs, 0);
    }

    void failedReadLeavesTheTablesEmpty()
    {
        // Without its table the query for subjects fails; the dialog has to take that as an empty
        // list.
        QVERIFY(m_db->execute("DROP TABLE customer"));
        SubjectsHistoryDialog dialog(*m_db, calls());
        dialog.refreshSubjects();
        QCOMPARE(dialog.findChild<QTableWidget *>("subjectsTable")->rowCount(), 0);
        QCOMPARE(dialog.findChild<QTableWidget *>("recordingsTable")->rowCount(), 0);
    }

    // 2,600 subjects: the list shows the newest 2,500 and says it is cut; the search runs over the
    // whole table, by name, note or exact id, so every subject is found.
    void everySubjectIsFoundPastTheList_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("cut");
        // The newest 2,500 of 2,600 are subjects 101 to 2600, and they are shown by ascending id,
        // so the first row is 101.
        QTest::newRow("everyone") << QString() << 2500 << "101" << true;
        QTest::newRow("the newest by name") << "Examinee 2600" << 1 << "2600" << false;
        QTest::newRow("the newest by id") << "2600" << 1 << "2600" << false;
        // Subject 1, 10 to 19, 100 to 199 and 1000 to 1999 match. The outer blanks have to be
        // trimmed, as no name ends in one.
        QTest::newRow("the oldest by name, blanks, any case") << " examinee 1 " << 1 + 10 + 100 + 1000 << "1" << false;
        // Rooms 7, 70 to 79 and 700 to 799 make 111 rows.
        QTest::newRow("by note, any case") << "ROOM 7" << 1 + 10 + 100 << "7" << false;
    }

    void everySubjectIsFoundPastTheList()
    {
        QFETCH(QString, search);
        QFETCH(int, rows);
        QFETCH(QString, first);
        QFETCH(bool, cut);
        // The subjects from init() have ids inside 1 to 2600 and would get in the way of the new
        // rows and their counts.
        QVERIFY(m_db->execute("DELETE FROM customer"));
        QVERIFY(m_db->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
                              "INSERT INTO customer (id, name, note) SELECT i, 'Examinee ' || i, 'Room ' || i FROM n"));
        SubjectsHistoryDialog dialog(*m_db, calls());
        dialog.refreshSubjects();
        auto *subjects = dialog.findChild<QTableWidget *>("subjectsTable");
        auto *note = dialog.findChild<QLabel *>("subjectsCutNote");
        // An empty search types nothing, so that case checks the list just as refreshSubjects()
        // left it.
        if (!search.isEmpty()) {
            dialog.findChild<QLineEdit *>("subjectsSearch")->setText(search);
            QTRY_COMPARE(subjects->rowCount(), rows);
        }
        QCOMPARE(subjects->rowCount(), rows);
        QCOMPARE(subjects->item(0, 0)->text(), first);
        QCOMPARE(!note->isHidden(), cut);
        if (cut)
            QCOMPARE(note->text(), QStringLiteral("Only the newest 2500 entries are listed."));
    }

    // More sessions than one read returns: the newest are the ones listed, and the dialog says so.
    void aCutReadKeepsTheNewestAndSaysSo()
    {
        QVERIFY(m_db->execute("BEGIN"));
        // Recordings 1001 to 26001 of subject 12, each one second later than the one before.
        QVERIFY(m_db->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25001)"
                              " INSERT INTO sessions (id, userID, time) SELECT 1000 + i, 12, 1600000000 + i FROM n"));
        QVERIFY(m_db->execute("COMMIT"));
        // The newest recording of subject 12 has the smallest id but the latest time.
        QVERIFY(m_db->execute("INSERT INTO sessions (id, userID, time) VALUES (9, 12, 1800000000)"));
        // Subject 12 now has 25,002 recordings, so the two oldest fall away. Recordings 5 to 8 of
        // the other subjects are newer than nearly all of these and would take places if the limit
        // were applied before choosing the subject.
        SubjectsHistoryDialog dialog(*m_db, calls());
        dialog.refreshSubjects();
        dialog.findChild<QLineEdit *>("subjectsSearch")->setText("Noa");
        auto *recordings = dialog.findChild<QTableWidget *>("recordingsTable");
        // The subject's own recordings are read, so other subjects' newer ones take no place.
        QTRY_COMPARE(recordings->rowCount(), 25000);
        // Ordered by id, the top row would be 26001.
        QCOMPARE(recordings->item(0, 0)->text(), QStringLiteral("9"));
        QLabel *note = dialog.findChild<QLabel *>("recordingsCutNote");
        QVERIFY(!note->isHidden());
        QCOMPARE(note->text(), QStringLiteral("Only the newest 25000 entries are listed."));
    }
};

QTEST_MAIN(tst_SubjectsHistoryDialog)
#include "tst_SubjectsHistoryDialog.moc"

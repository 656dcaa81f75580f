/*
 * Drives the customer catalogue against a SQLite file on disk and compares what its table shows
 * with what a separate query finds stored. Tests that open a database use the path init() has just
 * set, seed it through ClassicDatabase, then build the dialog over the same connection. A button
 * that opens the modal editor is answered by a callback given to onNextModal, which has to be
 * registered before the click. Warnings go to a FakeAskUser, so a refusal can be checked as text
 * while the editor is still open.
 */
#include "app/ClassicDatabase.h"
#include "classic/ui/AddOrEditUser.h"
#include "classic/ui/Customers.h"

#include "FakeAskUser.h"
#include "UiTestSupport.h"
#include "tests/SqliteShell.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Takes the file's path and not the ClassicDatabase, so a check reads what was written to the file
// and not what the dialog believes. Rows come back one per line, which the expected strings below
// rely on.
QString shellCustomers(const QString &db, const QString &sql)
{
    return sqliteshell::query(db, sql);
}
}

class tst_Customers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    int m_count = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Both folders are redirected before the first database is opened, and the temporary
        // folder is deleted together with the test object.
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
    }
    // Qt Test calls this before each test function and again before each data row, so each run
    // starts on a file of its own: Kestrilon1.db, then Kestrilon2.db. Rows left by one run cannot
    // change the counts or ids expected by the next.
    void init() { m_path = m_dir.filePath(QStringLiteral("Kestrilon%1.db").arg(++m_count)); }

    void filterOnNameAndNote()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.insertCustomer("Zed", "met in Haifa"));
        QVERIFY(db.insertCustomer("Anna", ""));
        Customers dialog(db);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit customer list"));
        QCOMPARE(dialog.size(), QSize(920, 620));
        auto *table = dialog.findChild<QTableWidget *>("usersTable");
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Customer name"));
        auto *filter = dialog.findChild<QLineEdit *>("lineEdit");
        QCOMPARE(filter->placeholderText(), QStringLiteral("Search by customer name or note"));
        // The word stands only in Zed's note, so the one row left shows that notes are searched as
        // well as names.
        filter->setText("Haifa");
        QTRY_COMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Zed"));
        // The same word in lower case finds nothing: the filter is case-sensitive.
        filter->setText("haifa");
        QTRY_COMPARE(table->rowCount(), 0);
    }

    // 2,600 customers: the catalogue lists the newest 2,500 and says it is cut; its filter
    // searches the whole table, and an edit reaches the oldest.
    void everyCustomerIsFoundPastTheList()
    {
        ClassicDatabase db(m_path);
        // The recursive query counts i from 1 to 2600 in a single statement. In the empty table
        // ids follow the same order, so 'Examinee 1' has id 1, which the last check of this test
        // depends on.
        QVERIFY(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
                           "INSERT INTO customer (name, note) SELECT 'Examinee ' || i, 'room ' || i FROM n;"));
        Customers dialog(db);
        auto *table = dialog.findChild<QTableWidget *>("usersTable");
        auto *cut = dialog.findChild<QLabel *>("customersCutNote");
        QCOMPARE(table->rowCount(), 2500);
        QVERIFY(!cut->isHidden());
        QCOMPARE(cut->text(), QStringLiteral("Only the newest 2500 entries are listed."));
        auto *filter = dialog.findChild<QLineEdit *>("lineEdit");
        // The result fits within the limit, so the note about a cut list has to disappear again.
        filter->setText("Examinee 2600");
        QTRY_COMPARE(table->rowCount(), 1);
        QVERIFY(cut->isHidden());
        // The filter matches any part of the text: 1, 10-19, 100-199 and 1000-1999 make 1 + 10 +
        // 100 + 1000 = 1111. Counting among the newest 2500 alone would miss the rooms up to 100.
        filter->setText("room 1");
        QTRY_COMPARE(table->rowCount(), 1111);
        // Matches 2, 20-29, 200-299 and 2000-2600; the last range stops at the final customer and
        // so gives 601, not 1000.
        filter->setText("room 2");
        QTRY_COMPARE(table->rowCount(), 1 + 10 + 100 + 601);
        // No name or note goes on after its number, so the trailing space must find nothing. A
        // filter that trimmed its text would find 1111 rows here.
        filter->setText("Examinee 1 ");
        QTRY_COMPARE(table->rowCount(), 0);
        // Matches 12, 120-129 and 1200-1299, which is 111 rows.
        filter->setText("room 12");
        QTRY_COMPARE(table->rowCount(), 1 + 10 + 100);
        // The oldest customer, found and edited.
        filter->setText("Examinee 1");
        QTRY_COMPARE(table->rowCount(), 1111);
        // 'Examinee 1' also finds 'Examinee 10' and the like, so the exact row is searched for by
        // its text; -1 left over means it was not listed.
        int oldest = -1;
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->text() == QLatin1String("Examinee 1"))
                oldest = row;
        QVERIFY(oldest >= 0);
        table->selectRow(oldest);
        onNextModal([&](QWidget *editor) {
            editor->findChild<QLineEdit *>("lineEdit")->setText("First examinee");
            clickButton(editor, "okButton");
        });
        clickButton(&dialog, "editlButton");
        QCOMPARE(shellCustomers(m_path, "SELECT name FROM customer WHERE id=1"), QStringLiteral("First examinee"));
    }

    void addEditRemoveOnSortedRows()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.insertCustomer("Bob", "b note"));
        QVERIFY(db.insertCustomer("Al", "a note"));
        FakeAskUser ask;
        Customers dialog(db, nullptr, &ask);
        auto *table = dialog.findChild<QTableWidget *>("usersTable");
        // Sorting by note puts Al, inserted second, in row 0. Editing that row must reach Al's
        // record, so a row number can't stand in for insertion order.
        table->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Al"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("a note"));
        table->selectRow(0);
        onNextModal([&](QWidget *editor) {
            QCOMPARE(editor->findChild<QLineEdit *>("lineEdit")->text(), QStringLiteral("Al"));
            // Outer spaces, quotes, a comma and a line break must all be stored exactly as typed;
            // the query below expects them unchanged.
            editor->findChild<QLineEdit *>("lineEdit")->setText(" Al \"the\", one ");
            editor->findChild<QPlainTextEdit *>("textEdit")->setPlainText("two\nlines");
            clickButton(editor, "okButton");
        });
        clickButton(&dialog, "editlButton");
        QCOMPARE(shellCustomers(m_path, "SELECT name||'|'||note FROM customer ORDER BY id"),
                 QStringLiteral("Bob|b note\n Al \"the\", one |two\nlines"));

        // It doesn't matter which customer is now in row 0, since the check counts 'changed' over
        // the whole table. Escape must discard the edit.
        table->selectRow(0);
        onNextModal([&](QWidget *editor) {
            editor->findChild<QLineEdit *>("lineEdit")->setText("changed");
            QTest::keyClick(editor, Qt::Key_Escape);
        });
        clickButton(&dialog, "editlButton");
        QCOMPARE(shellCustomers(m_path, "SELECT count(*) FROM customer WHERE name='changed'"), QStringLiteral("0"));

        // OK with an empty name warns and leaves the editor open, so the same editor can then be
        // filled in. 'Bob' exists already and is accepted a second time: names need not be unique.
        onNextModal([&](QWidget *editor) {
            clickButton(editor, "okButton");
            QCOMPARE(ask.warnings, QStringList{"Please enter customer name."});
            editor->findChild<QLineEdit *>("lineEdit")->setText("Bob");
            clickButton(editor, "okButton");
        });
        clickButton(&dialog, "addButton");
        QCOMPARE(shellCustomers(m_path, "SELECT count(*) FROM customer WHERE name='Bob'"), QStringLiteral("2"));

        // The session belongs to id 1, the first Bob. His is the only customer whose note still
        // contains 'b note', since Al's was rewritten and the new Bob has none, so the filter
        // leaves exactly the row to remove.
        QVERIFY(db.execute("INSERT INTO sessions (userId, time) VALUES (1, 5)"));
        dialog.findChild<QLineEdit *>("lineEdit")->setText("b note");
        QTRY_COMPARE(table->rowCount(), 1);
        table->selectRow(0);
        clickButton(&dialog, "removelButton");
        QCOMPARE(shellCustomers(m_path, "SELECT count(*) FROM customer WHERE id=1"), QStringLiteral("0"));
        // Removing a customer keeps their sessions: the row still carries userId 1 although that
        // customer is gone.
        QCOMPARE(shellCustomers(m_path, "SELECT userId FROM sessions"), QStringLiteral("1"));
    }

    // With the largest id already taken (a restored database may hold it), a new customer is
    // refused, never stored under an id cut to fit, and the examiner is told why.
    void customerPastTheLastIdIsRefusedAndSaid()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.insertCustomer("Alice", "a"));
        // Alice is the only row, so no WHERE is needed. The number is the largest signed 32-bit
        // value; SQLite integers are 64-bit, so the file itself could hold a larger id.
        QVERIFY(db.execute("UPDATE customer SET id=2147483647"));
        FakeAskUser ask;
        Customers dialog(db, nullptr, &ask);
        // The callback stores its finding for a check after the click. A failing QVERIFY inside it
        // would return before Cancel is pressed and leave the modal editor open.
        bool keptOpen = false;
        onNextModal([&](QWidget *editor) {
            editor->findChild<QLineEdit *>("lineEdit")->setText("Mallory");
            clickButton(editor, "okButton");
            // Lets any pending close take effect before the editor's visibility is read.
            QCoreApplication::processEvents();
            keptOpen = editor->isVisible() && editor->findChild<QLineEdit *>("lineEdit")->text() == "Mallory";
            clickButton(editor, "cancelButton");
        });
        clickButton(&dialog, "addButton");
        QVERIFY(keptOpen);
        QCOMPARE(ask.warnings, QStringList{QStringLiteral("Not added: the database has no free id left for a new entry.")});
        QCOMPARE(shellCustomers(m_path, "SELECT group_concat(id||':'||name) FROM customer"),
                 QStringLiteral("2147483647:Alice"));
    }

    // Another program holds the write lock: an edit or a new customer is refused with why, in the
    // examiner's language, its editor open with what was typed, nothing stored; OK once the lock is
    // gone stores it once. A removal alike says why and removes once clicked again.
    void refusedWhileBusyIsSaidAndKept_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("after");
        // Two wordings are expected: a refused entry also promises that the typed text is kept,
        // while a refused removal has no typed text to mention.
        const QString entryEnglish = QStringLiteral("The database is busy: another program is writing to it. Nothing was "
                                                    "changed and what you typed is kept; save again in a moment.");
        const QString entryHebrew = QStringLiteral("מסד הנתונים תפוס: תוכנה אחרת כותבת אליו. דבר לא שונה ומה שהקלדת "
                                                   "נותר במקומו; שמור שוב בעוד רגע.");
        const QString clickEnglish = QStringLiteral("The database is busy: another program is writing to it. Nothing "
                                                    "was changed; try again in a moment.");
        const QString clickHebrew = QStringLiteral("מסד הנתונים תפוס: תוכנה אחרת כותבת אליו. דבר לא שונה; נסה שוב "
                                                   "בעוד רגע.");
        // The last column is the stored state after the retry, one 'name|note' per line: an edit
        // replaces Al's line, an add appends a second, and a removal leaves the empty string.
        QTest::newRow("edit") << "editlButton" << "en" << entryEnglish << "Typed|under lock";
        QTest::newRow("edit, Hebrew") << "editlButton" << "he" << entryHebrew << "Typed|under lock";
        QTest::newRow("add") << "addButton" << "en" << entryEnglish << "Al|a note\nTyped|under lock";
        QTest::newRow("add, Hebrew") << "addButton" << "he" << entryHebrew << "Al|a note\nTyped|under lock";
        QTest::newRow("remove") << "removelButton" << "en" << clickEnglish << "";
        QTest::newRow("remove, Hebrew") << "removelButton" << "he" << clickHebrew << "";
    }
    void refusedWhileBusyIsSaidAndKept()
    {
        QFETCH(QString, button);
        QFETCH(QString, language);
        QFETCH(QString, said);
        QFETCH(QString, after);
        ScopedInterfaceLanguage shown(language);
        ClassicDatabase db(m_path);
        QVERIFY(db.insertCustomer("Al", "a note"));
        // The inner query fixes the order by id before the rows are joined with line breaks.
        // group_concat over no rows yields NULL, which ifnull turns into the empty string expected
        // after a removal.
        const char state[] = "SELECT ifnull(group_concat(name||'|'||note, char(10)),'') FROM (SELECT name, note FROM "
                             "customer ORDER BY id)";
        const QString before = QStringLiteral("Al|a note");
        QCOMPARE(shellCustomers(m_path, state), before);
        FakeAskUser ask;
        Customers dialog(db, nullptr, &ask);
        auto *table = dialog.findChild<QTableWidget *>("usersTable");
        table->selectRow(0);
        // Holds the bytes for the whole test, because clickButton is given a pointer into them.
        const QByteArray name = button.toLatin1();
        // Taken after the customer is inserted and the dialog built, since the insert needs the
        // write lock itself. Reading still works while it is held, as the checks before release()
        // show.
        sqliteshell::WriteLock lock(m_path);
        QVERIFY2(lock.held(), qPrintable(lock.error()));
        if (name == "removelButton") {
            clickButton(&dialog, name.constData());
            QCOMPARE(ask.warnings, QStringList{said});
            QCOMPARE(shellCustomers(m_path, state), before);
            QCOMPARE(table->rowCount(), 1);
            lock.release();
            // Selects the row again, so the retry doesn't depend on the selection outliving the
            // refusal.
            table->selectRow(0);
            clickButton(&dialog, name.constData());
        } else {
            bool reachedTheEnd = false;
            onNextModal([&](QWidget *editor) {
                // A failing check returns from this callback at once. The guard then cancels the
                // editor, so the click that opened it can return and the test can report the
                // failure instead of hanging.
                const auto leave = qScopeGuard([&] {
                    if (!reachedTheEnd)
                        clickButton(editor, "cancelButton");
                });
                editor->findChild<QLineEdit *>("lineEdit")->setText("Typed");
                editor->findChild<QPlainTextEdit *>("textEdit")->setPlainText("under lock");
                clickButton(editor, "okButton");
                QCoreApplication::processEvents();
                QCOMPARE(ask.warnings, QStringList{said});
                QVERIFY(editor->isVisible());
                // The editor must be the top modal window again, with no other box left above it.
                QCOMPARE(QApplication::activeModalWidget(), editor);
                QCOMPARE(editor->findChild<QLineEdit *>("lineEdit")->text(), QStringLiteral("Typed"));
                QCOMPARE(editor->findChild<QPlainTextEdit *>("textEdit")->toPlainText(), QStringLiteral("under lock"));
                QCOMPARE(shellCustomers(m_path, state), before);
                lock.release();
                // Set before the last OK, so the guard does not press Cancel on an editor that has
                // just been accepted.
                reachedTheEnd = true;
                clickButton(editor, "okButton");
            });
            clickButton(&dialog, name.constData());
            QVERIFY(reachedTheEnd);
        }
        // Still one warning, so the retry went through without a second refusal.
        QCOMPARE(ask.warnings.size(), 1);
        QCOMPARE(shellCustomers(m_path, state), after);
        // One row per line of the expected state: 'Al|a note\nTyped|under lock' has one line break
        // and so two rows. The empty state needs its own case, as the sum would give 1.
        QCOMPARE(table->rowCount(), after.isEmpty() ? 0 : after.count(QLatin1Char('\n')) + 1);
    }

    // The dialog stores no name the customer table cannot hold: a longer one is refused with a
    // warning, never cut, and the row stays as it was.
    void nameLongerThanTheLimitIsRefused_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("add") << "addButton";
        QTest::newRow("edit") << "editlButton";
    }

    void nameLongerThanTheLimitIsRefused()
    {
        QFETCH(QString, button);
        ClassicDatabase db(m_path);
        QVERIFY(db.insertCustomer("Al", "a note"));
        FakeAskUser ask;
        Customers dialog(db, nullptr, &ask);
        dialog.findChild<QTableWidget *>("usersTable")->selectRow(0);
        // One character over the limit and exactly at it: 256 and 255 characters, going by the
        // warning and the length checked below.
        const QString tooLong(ClassicDatabase::customerNameLimit + 1, QLatin1Char('x'));
        const QString longest(ClassicDatabase::customerNameLimit, QLatin1Char('y'));
        onNextModal([&](QWidget *editor) {
            auto *name = editor->findChild<QLineEdit *>("lineEdit");
            name->setText(tooLong);
            // A QLineEdit with a maximum length would cut the text here. The full text must
            // survive, or OK would be tested with a name that already fits.
            QCOMPARE(name->text(), tooLong);
            clickButton(editor, "okButton");
            QCOMPARE(ask.warnings, QStringList{"The customer's name is longer than 255 characters."});
            QVERIFY(editor->isVisible());
            name->setText(longest);
            clickButton(editor, "okButton");
        });
        clickButton(&dialog, button.toLatin1().constData());
        QCOMPARE(shellCustomers(m_path, "SELECT max(length(name)) FROM customer"), QStringLiteral("255"));
        // Adding gives Al plus the new customer; editing renames Al, so one row remains.
        QCOMPARE(shellCustomers(m_path, "SELECT count(*) FROM customer"), button == "addButton" ? "2" : "1");
    }

    void closeBoxIsCancel()
    {
        // Both strings start filled, so finding them empty proves that closing the editor cleared
        // them through its references.
        QString name = "N", note = "T";
        AddOrEditUser editor(name, note);
        editor.show();
        editor.close();
        QVERIFY(name.isEmpty());
        QVERIFY(note.isEmpty());
    }
};

QTEST_MAIN(tst_Customers)
#include "tst_Customers.moc"

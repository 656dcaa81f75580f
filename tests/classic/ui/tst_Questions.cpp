/*
 * Drives the Questions dialog as a user would and checks what ends up in its SQLite database. A
 * test seeds a new database file through ClassicDatabase, builds the dialog on it, clicks buttons
 * by object name and reads the result back with sqliteshell, so it judges stored rows and not only
 * what the widgets show. Where a click opens a modal editor, the handler that fills or leaves that
 * editor has to be registered with onNextModal before the click. Warnings go to a FakeAskUser,
 * whose list the tests compare. The busy tests hold a write lock on the same file through
 * sqliteshell::WriteLock and click again once it is gone.
 */
#include "app/ClassicDatabase.h"
#include "classic/QuestionTypes.h"
#include "classic/ui/Questions.h"
#include "evidence/ui/ScreenFit.h"

#include "FakeAskUser.h"
#include "UiTestSupport.h"
#include "tests/SqliteShell.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

namespace {
// The expected strings rely on the form of this result: rows are separated by a newline with none
// at the end, and the queries themselves join their columns with '|'.
QString shellQuestions(const QString &db, const QString &sql)
{
    return sqliteshell::query(db, sql);
}

// What the examiner reads when another program holds the database: a refused entry (kept in its
// editor) and a refused click.
QString busyEntryText(const QString &language)
{
    // Any language other than "he" gets the English wording. The text is compared whole with the
    // warning, so a changed wording in the dialog needs the same change here.
    return language == QLatin1String("he")
               ? QStringLiteral("מסד הנתונים תפוס: תוכנה אחרת כותבת אליו. דבר לא שונה ומה שהקלדת נותר במקומו; "
                                "שמור שוב בעוד רגע.")
               : QStringLiteral("The database is busy: another program is writing to it. Nothing was changed and "
                                "what you typed is kept; save again in a moment.");
}
QString busyChangeText(const QString &language)
{
    // Differs from the entry text in leaving out the typed input, because a refused click on a
    // list button has no editor whose content could be kept.
    return language == QLatin1String("he")
               ? QStringLiteral("מסד הנתונים תפוס: תוכנה אחרת כותבת אליו. דבר לא שונה; נסה שוב בעוד רגע.")
               : QStringLiteral("The database is busy: another program is writing to it. Nothing was changed; try "
                                "again in a moment.");
}

// The catalogue, its set and the set's order, in one line.
const char catalogueState[] =
    "SELECT (SELECT count(*) FROM questions)||'|'||(SELECT ifnull(group_concat(text),'') FROM (SELECT text FROM "
    "questions ORDER BY id))||'|'||(SELECT ifnull(group_concat(name),'') FROM (SELECT name FROM questionsset ORDER BY "
    "id))||'|'||(SELECT ifnull(group_concat(question),'') FROM (SELECT question FROM questionsinset ORDER BY id))";

// The ways an entry can be typed in while the database is locked. The value decides which button
// is clicked, which editor fields are filled and whether the catalogue selection is cleared first.
enum class Entry { AddQuestion, EditQuestion, EditWithoutSelection, AddSet };
}
// Lets Entry travel through QTest::addColumn and QFETCH, which carry values by meta type. The
// macro specializes a Qt template, so it has to stand at global scope, after the anonymous
// namespace is closed.
Q_DECLARE_METATYPE(Entry)

class tst_Questions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The database file of the running test, replaced by init() before the test body starts.
    QString m_path;
    // Raised before use, so the first file is Kestrilon1.db, the second Kestrilon2.db and so on;
    // no test meets rows left by an earlier one.
    int m_count = 0;

    // Fills the question editor and confirms it with OK. color and sn are combo box indexes, while
    // type is looked up by its text and has to be in the current type list: findText gives -1 for
    // an unknown one, which leaves the combo without a choice. The timer field is not touched, so
    // a new question is stored with the editor's own default.
    void fillEditor(QWidget *editor, const QString &text, bool yes, int color, const QString &type, int sn)
    {
        editor->findChild<QPlainTextEdit *>("textEdit")->setPlainText(text);
        editor->findChild<QRadioButton *>(yes ? "planYesButton" : "planNoButton")->setChecked(true);
        editor->findChild<QComboBox *>("colorComboBox")->setCurrentIndex(color);
        auto *types = editor->findChild<QComboBox *>("typeComboBox");
        types->setCurrentIndex(types->findText(type));
        editor->findChild<QComboBox *>("snComboBox")->setCurrentIndex(sn);
        clickButton(editor, "okButton");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Both folders are redirected before the first test builds a database or a dialog, so the
        // environment is already in place when they are made.
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
    }
    // QtTest calls this before each test function and again for each data row, so rows of one
    // data-driven test do not share a database either.
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("Kestrilon%1.db").arg(++m_count));
        // Written again each time because typeEditorSaveAndCancel leaves a different list behind,
        // and other tests look up "C" in the type combo box.
        QVERIFY(writeQuestionTypes({"R", "I", "C"}));
    }

    void construction()
    {
        ClassicDatabase db(m_path);
        // The two questions cover both sides of the display: 0 for the number and the timer must
        // show as empty cells, while a timer of 12 must show as "12".
        QVERIFY(db.insertQuestion("First", true, "Green", "R", 0, 0));
        QVERIFY(db.insertQuestion("Second", false, "purple", "I", 3, 12));
        Questions dialog(db);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit questions"));
        QCOMPARE(dialog.size(), QSize(1640, 760));
        QCOMPARE(dialog.minimumSize(), QSize(1500, 700));
        QCOMPARE(dialog.findChild<QLineEdit *>("questionsFilter")->placeholderText(), QStringLiteral("Search questions"));
        auto *table = dialog.findChild<QTableWidget *>("questionsTable");
        // Fixes the row order before cells are read by position; "First" sorts before "Second", so
        // rows 0 and 1 are known whatever order the dialog loaded them in.
        table->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(table->columnCount(), 6);
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Yes / No"));
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("First"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Yes"));
        QCOMPARE(table->item(0, 3)->text(), QString());
        QCOMPARE(table->item(0, 5)->text(), QString());
        // The stored colour word is read as a colour name: "Green" is #008000 there, not the
        // brighter #00ff00 of Qt::green.
        QCOMPARE(table->item(0, 0)->background().color().name(), QStringLiteral("#008000"));
        QCOMPARE(table->item(1, 4)->text(), QStringLiteral("purple"));
        // The stored word is also kept under Qt::UserRole, apart from the visible text, so the
        // original value stays available if the shown text is ever worded differently.
        QCOMPARE(table->item(1, 4)->data(Qt::UserRole).toString(), QStringLiteral("purple"));
        QCOMPARE(table->item(1, 5)->text(), QStringLiteral("12"));
        auto *filter = dialog.findChild<QLineEdit *>("questionsFilter");
        // The filter minds upper and lower case: "Sec" finds "Second" and "sec" finds nothing.
        filter->setText("Sec");
        QCOMPARE(table->rowCount(), 1);
        filter->setText("sec");
        QCOMPARE(table->rowCount(), 0);
    }

    void addQuestionStoresEditorValues()
    {
        ClassicDatabase db(m_path);
        FakeAskUser ask;
        Questions dialog(db, nullptr, &ask);
        // Non-ASCII letters, double quotes, a comma, a question mark and a line break must all
        // come back from the database unchanged.
        const QString text = QString::fromUtf8("\xd7\x94\xd7\x90\xd7\x9d \"stole\", it?\nline");
        onNextModal([&](QWidget *editor) { fillEditor(editor, text, true, 3, "C", 4); });
        clickButton(&dialog, "addQuestionButton");
        QVERIFY(ask.warnings.isEmpty());
        QCOMPARE(shellQuestions(m_path, "SELECT text FROM questions"), text);
        // Traces the editor's choices to the stored row: Yes becomes 1, colour index 3 is Green,
        // number index 4 is stored as 4, and 25 is the timer default that fillEditor leaves alone.
        QCOMPARE(shellQuestions(m_path, "SELECT badflag||'|'||color||'|'||type||'|'||sn||'|'||timernext FROM questions"),
                 QStringLiteral("1|Green|C|4|25"));
        QCOMPARE(dialog.findChild<QTableWidget *>("questionsTable")->rowCount(), 1);

        // Cancel must store nothing, so the count stays at the one question added above.
        onNextModal([&](QWidget *editor) { clickButton(editor, "cancelButton"); });
        clickButton(&dialog, "addQuestionButton");
        QCOMPARE(shellQuestions(m_path, "SELECT count(*) FROM questions"), QStringLiteral("1"));
    }

    // Alpha is inserted second and has id 2, yet stands on row 0 once the table is sorted by name.
    // Edit and Remove must find the question behind the row and not take the row number for its
    // place in the database.
    void editActsOnTheSortedRow()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.insertQuestion("Bravo", true, "Red", "R", 1, 0));
        QVERIFY(db.insertQuestion("Alpha", false, "Cyan", "I", 2, 9));
        Questions dialog(db);
        auto *table = dialog.findChild<QTableWidget *>("questionsTable");
        table->sortByColumn(0, Qt::AscendingOrder);
        table->selectRow(0);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Alpha"));
        // The editor must open with the stored values of the selected question, here a timer of 9
        // and No. Only the text is changed, so the comparison after the click also proves that the
        // other five columns survive an edit.
        onNextModal([&](QWidget *editor) {
            QCOMPARE(editor->findChild<QLineEdit *>("timerToNext")->text(), QStringLiteral("9"));
            QVERIFY(editor->findChild<QRadioButton *>("planNoButton")->isChecked());
            editor->findChild<QPlainTextEdit *>("textEdit")->setPlainText("Alpha 2");
            clickButton(editor, "okButton");
        });
        clickButton(&dialog, "editQuestionButton");
        QCOMPARE(shellQuestions(m_path, "SELECT text||'|'||badflag||'|'||color||'|'||type||'|'||sn||'|'||timernext FROM questions ORDER BY id"),
                 QStringLiteral("Bravo|1|Red|R|1|0\nAlpha 2|0|Cyan|I|2|9"));
        // sorted again by name: "Alpha 2" still first; removing it leaves Bravo
        table->selectRow(0);
        clickButton(&dialog, "removeQuestionButton");
        QCOMPARE(shellQuestions(m_path, "SELECT text FROM questions"), QStringLiteral("Bravo"));
    }

    // With no row selected the edit button behaves like the add button: the editor opens with the
    // defaults No and 25, and OK inserts a row. The database is empty here, so there is nothing
    // the dialog could have selected by itself.
    void editWithoutSelectionAddsNew()
    {
        ClassicDatabase db(m_path);
        Questions dialog(db);
        onNextModal([&](QWidget *editor) {
            QVERIFY(editor->findChild<QRadioButton *>("planNoButton")->isChecked());
            QCOMPARE(editor->findChild<QLineEdit *>("timerToNext")->text(), QStringLiteral("25"));
            fillEditor(editor, "New", false, 0, "R", 1);
        });
        clickButton(&dialog, "editQuestionButton");
        QCOMPARE(shellQuestions(m_path, "SELECT text||'|'||badflag||'|'||color FROM questions"), QStringLiteral("New|0|White"));
    }

    // The arrow into the set points at the set table and the other one back at the catalogue,
    // in either layout direction.
    void arrowsPointTheWayTheQuestionMoves_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Hebrew") << "he";
        QTest::newRow("Arabic") << "ar";
    }
    void arrowsPointTheWayTheQuestionMoves()
    {
        QFETCH(QString, language);
        // The earlier property value is put back by the scope guard, which also runs when a failed
        // QCOMPARE returns early; otherwise later tests would inherit this row's language.
        const QVariant before = qApp->property("kestrilonUiLocale");
        qApp->setProperty("kestrilonUiLocale", language);
        const auto restore = qScopeGuard([&] { qApp->setProperty("kestrilonUiLocale", before); });
        ClassicDatabase db(m_path);
        Questions dialog(db);
        // Shown before anything is measured, because the layout gives the widgets their final
        // places only then.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Horizontal centre of a named widget in dialog coordinates, so widgets with different
        // parents can be compared.
        const auto x = [&dialog](const char *name) {
            auto *w = dialog.findChild<QWidget *>(QLatin1String(name));
            return w->mapTo(&dialog, QPoint(w->width() / 2, 0)).x();
        };
        // A right-to-left layout mirrors the dialog, so the set table stands to the right of the
        // catalogue in English and to the left in Hebrew and Arabic.
        const bool setOnTheRight = x("questionsSetTable") > x("questionsTable");
        QCOMPARE(setOnTheRight, language == QLatin1String("en"));
        // QIcon has no comparison of its own, so icons are compared by the pixels they render at
        // one fixed size.
        const auto image = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
        const QImage right = image(QIcon(":/main/res/right.png"));
        const QImage left = image(QIcon(":/main/res/left.png"));
        // If neither resource could be loaded, both images would be null and therefore equal, and
        // the comparisons below would prove nothing.
        QVERIFY(right != left);
        // In English the set is on the right, so the button into the set shows right.png and the
        // one back shows left.png; in Hebrew and Arabic the two change places.
        QCOMPARE(image(dialog.findChild<QPushButton *>("toSetButton")->icon()), setOnTheRight ? right : left);
        QCOMPARE(image(dialog.findChild<QPushButton *>("fromSetButton")->icon()), setOnTheRight ? left : right);
        saveScreenshot(&dialog, "questions-arrows-" + language);
    }

    // On a 1024 x 768 screen the catalogue and the set table each give the question column room
    // for a whole typical question on its one line, and every cell tells its whole wording.
    void questionsReadableOnASmallScreen_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Hebrew") << "he";
    }
    void questionsReadableOnASmallScreen()
    {
        QFETCH(QString, language);
        // Declared before the database and the dialog, so the language is in force while they are
        // built and still is when they are destroyed.
        ScopedInterfaceLanguage shown(language);
        const QString sample = QStringLiteral("Before this year, did you ever lie?");
        // Only the shorter sample has to fit on one line of the column. The longer one stands for
        // questions that may not fit and must be readable in full from the tooltip.
        const QString longer = QStringLiteral(
            "Regarding the missing cash, did you take any of it from the office safe on the night of the audit?");
        ClassicDatabase db(m_path);
        // The two questions differ in type and number (R 12 and C 3), because a set refuses a
        // second question with the same pair.
        QVERIFY(db.insertQuestion(sample, true, "Green", "R", 12, 25));
        QVERIFY(db.insertQuestion(longer, false, "", "C", 3, 25));
        QVERIFY(db.insertQuestionSet("Set A"));
        FakeAskUser ask;
        Questions dialog(db, nullptr, &ask);
        auto *catalogue = dialog.findChild<QTableWidget *>("questionsTable");
        auto *set = dialog.findChild<QTableWidget *>("questionsSetTable");
        // Puts the whole catalogue into the set. The catalogue keeps its rows while this happens,
        // so the running index stays valid; the empty warning list below shows that neither
        // question was refused.
        for (int row = 0; row < catalogue->rowCount(); ++row) {
            catalogue->selectRow(row);
            clickButton(&dialog, "toSetButton");
        }
        QCOMPARE(ask.warnings, QStringList());
        QCOMPARE(set->rowCount(), 2);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // What the dialog is given on a 1024 x 768 screen.
        const QRect screen(0, 0, 1024, 768);
        // Fits the dialog to a made-up screen rectangle, so the result does not depend on the size
        // of the screen the test runs on.
        ScreenFit::fitInto(dialog, screen);
        QVERIFY(dialog.width() <= screen.width());
        QVERIFY(dialog.height() <= screen.height());
        // The resize reaches the layout through events. Waiting for the layout to take the
        // dialog's width, then running the event loop once more, keeps stale column widths out of
        // the measurements below.
        QTRY_COMPARE(dialog.layout()->geometry().width(), dialog.width());
        QTest::qWait(0);
        for (QTableWidget *table : {catalogue, set}) {
            const QString name = table->objectName();
            // Every column within the dialog and the table.
            QVERIFY2(dialog.rect().contains(QRect(table->mapTo(&dialog, QPoint(0, 0)), table->size())),
                     qPrintable(name));
            // Room that an item view leaves beside the text: the focus frame margin plus one
            // pixel, on both sides. With a style margin of 2 that is 2 * (2 + 1) = 6 pixels.
            const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
            const int needed = table->fontMetrics().horizontalAdvance(sample) + margin;
            QVERIFY2(table->columnWidth(0) >= needed,
                     qPrintable(QStringLiteral("%1: %2 px for a question of %3 px")
                                    .arg(name).arg(table->columnWidth(0)).arg(needed)));
            // The widths together must not exceed the viewport, or a column would be reachable
            // only by scrolling sideways.
            int columns = 0;
            for (int c = 0; c < table->columnCount(); ++c)
                columns += table->columnWidth(c);
            QVERIFY2(columns <= table->viewport()->width(), qPrintable(name));
            // The table rules hold.
            QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
            QCOMPARE(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::ResizeToContents);
            QCOMPARE(table->verticalHeader()->defaultSectionSize(), 34);
            QVERIFY(table->wordWrap());
            // The tables may hold the two questions in different orders, so the tooltips are
            // sorted before the comparison; "Before" sorts ahead of "Regarding".
            QStringList tips;
            for (int row = 0; row < table->rowCount(); ++row)
                tips << table->item(row, 0)->toolTip();
            tips.sort();
            QCOMPARE(tips, (QStringList{sample, longer}));
        }
        saveScreenshot(&dialog, "questions-1024-" + language);
    }

    // With the largest id already taken (a restored database may hold it), a new question or set
    // is refused, never stored under an id cut to fit, and the examiner is told why.
    void addedPastTheLastIdIsRefusedAndSaid_data()
    {
        // The same scenario runs for questions and for sets; the table name goes straight into the
        // SQL text and also decides which editor the handler fills.
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("button");
        QTest::newRow("question") << QStringLiteral("questions") << QStringLiteral("addQuestionButton");
        QTest::newRow("question set") << QStringLiteral("questionsset") << QStringLiteral("addSetButton");
    }
    void addedPastTheLastIdIsRefusedAndSaid()
    {
        QFETCH(QString, table);
        QFETCH(QString, button);
        ClassicDatabase db(m_path);
        QVERIFY(db.insertQuestion("A", true, "Red", "R", 1, 0));
        QVERIFY(db.insertQuestionSet("Set"));
        const QString before = shellQuestions(m_path, QStringLiteral("SELECT count(*) FROM ") + table);
        // The statement has no WHERE and relies on the table holding exactly one row. 2147483647
        // is the largest signed 32-bit value; SQLite integers reach further, so the refusal has to
        // come from the program and not from the database.
        QVERIFY(db.execute(QStringLiteral("UPDATE %1 SET id=2147483647").arg(table)));
        FakeAskUser ask;
        Questions dialog(db, nullptr, &ask);
        // Recorded in the handler and checked after the click: a failing check inside would return
        // before Cancel is clicked, and the modal editor would stay open.
        bool keptOpen = false;
        onNextModal([&](QWidget *editor) {
            if (table == QLatin1String("questions")) {
                fillEditor(editor, QStringLiteral("Last"), true, 3, "C", 4);
            } else {
                editor->findChild<QLineEdit *>("lineEdit")->setText("Last");
                clickButton(editor, "okButton");
            }
            // Refused: the editor stays open with what was typed until the examiner leaves it.
            QCoreApplication::processEvents();
            // Read after pending events have run, so an editor that was about to close would no
            // longer count as visible.
            keptOpen = editor->isVisible();
            clickButton(editor, "cancelButton");
        });
        clickButton(&dialog, button.toLatin1().constData());
        QVERIFY(keptOpen);
        QCOMPARE(ask.warnings, QStringList{QStringLiteral("Not added: the database has no free id left for a new entry.")});
        // Both checks are needed: an id that wrapped round to a negative value would leave the
        // maximum as it was, but the count would rise from 1 to 2.
        QCOMPARE(shellQuestions(m_path, QStringLiteral("SELECT count(*) FROM ") + table), before);
        QCOMPARE(shellQuestions(m_path, QStringLiteral("SELECT max(id) FROM ") + table), QStringLiteral("2147483647"));
    }

    // Another program holds the write lock when OK is clicked: the editor stays open with what was
    // typed, says why in the examiner's language and stores nothing; OK once the lock is gone
    // stores it, once.
    void entryRefusedWhileBusyIsSaidAndKept_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("language");
        // The state expected after the second OK, in the form of catalogueState: number of
        // questions, their texts, the set names and the ids of the questions in sets. "2|Old,Typed
        // under lock|Set|1" means one question was added and the set is untouched.
        QTest::addColumn<QString>("after");
        QTest::newRow("add question") << Entry::AddQuestion << "en" << "2|Old,Typed under lock|Set|1";
        QTest::newRow("add question, Hebrew") << Entry::AddQuestion << "he" << "2|Old,Typed under lock|Set|1";
        QTest::newRow("edit question") << Entry::EditQuestion << "en" << "1|Typed under lock|Set|1";
        QTest::newRow("edit question, Hebrew") << Entry::EditQuestion << "he" << "1|Typed under lock|Set|1";
        QTest::newRow("edit without a selection adds") << Entry::EditWithoutSelection << "en"
                                                       << "2|Old,Typed under lock|Set|1";
        QTest::newRow("add set") << Entry::AddSet << "en" << "1|Old|Set,Typed under lock|1";
        QTest::newRow("add set, Hebrew") << Entry::AddSet << "he" << "1|Old|Set,Typed under lock|1";
    }
    void entryRefusedWhileBusyIsSaidAndKept()
    {
        QFETCH(Entry, entry);
        QFETCH(QString, language);
        QFETCH(QString, after);
        ScopedInterfaceLanguage shown(language);
        ClassicDatabase db(m_path);
        QVERIFY(db.insertQuestion("Old", true, "Red", "R", 1, 0));
        QVERIFY(db.insertQuestionSet("Set"));
        QVERIFY(db.addQuestionToSet(1, 1, 1));
        // One question "Old", one set "Set" and question 1 in it; the same string must be read
        // again while the lock is held.
        const QString before = QStringLiteral("1|Old|Set|1");
        QCOMPARE(shellQuestions(m_path, catalogueState), before);
        FakeAskUser ask;
        Questions dialog(db, nullptr, &ask);
        auto *catalogue = dialog.findChild<QTableWidget *>("questionsTable");
        // Without this the dialog's own initial selection stays in force. The plain edit case
        // relies on that: it selects no row itself, yet expects "Old" to be overwritten and the
        // count to stay at 1.
        if (entry == Entry::EditWithoutSelection)
            catalogue->clearSelection();
        const QString typed = QStringLiteral("Typed under lock");
        const bool isSet = entry == Entry::AddSet;
        // The set editor has a single-line field and the question editor a multi-line one, so
        // reading back the typed text depends on the case.
        const auto typedIn = [isSet](QWidget *editor) {
            return isSet ? editor->findChild<QLineEdit *>("lineEdit")->text()
                         : editor->findChild<QPlainTextEdit *>("textEdit")->toPlainText();
        };

        // Taken only after the rows are seeded and the dialog is built, since seeding writes to
        // the same file. Reading stays possible under the lock, which the state check inside the
        // handler uses.
        sqliteshell::WriteLock lock(m_path);
        QVERIFY2(lock.held(), qPrintable(lock.error()));
        bool reachedTheEnd = false;
        onNextModal([&](QWidget *editor) {
            // Whatever fails below, the editor is left so that the test ends.
            const auto leave = qScopeGuard([&] {
                // A failed QCOMPARE leaves only this handler and not the editor, so the guard
                // clicks Cancel. On the good path the flag is set before the last OK, and the
                // guard then keeps its hands off an editor that OK has closed.
                if (!reachedTheEnd)
                    clickButton(editor, "cancelButton");
            });
            if (isSet) {
                editor->findChild<QLineEdit *>("lineEdit")->setText(typed);
            } else {
                editor->findChild<QPlainTextEdit *>("textEdit")->setPlainText(typed);
                // An edited question already has its answer, type and number; a new one gets them
                // here so that the lock is the only ground for a refusal.
                if (entry != Entry::EditQuestion) {
                    editor->findChild<QRadioButton *>("planYesButton")->setChecked(true);
                    auto *types = editor->findChild<QComboBox *>("typeComboBox");
                    types->setCurrentIndex(types->findText("C"));
                    editor->findChild<QComboBox *>("snComboBox")->setCurrentIndex(2);
                }
            }
            clickButton(editor, "okButton");
            QCoreApplication::processEvents();
            // Exactly one warning, in the chosen language. The following lines check that the
            // editor is still the active modal window with its text, and that the database reads
            // as before.
            QCOMPARE(ask.warnings, QStringList{busyEntryText(language)});
            QVERIFY(editor->isVisible());
            QCOMPARE(QApplication::activeModalWidget(), editor);
            QCOMPARE(typedIn(editor), typed);
            QCOMPARE(shellQuestions(m_path, catalogueState), before);

            // Released inside the handler, while the editor is still open, so that the second OK
            // repeats the same entry against a free database without typing it again.
            lock.release();
            reachedTheEnd = true;
            clickButton(editor, "okButton");
        });
        // Both edit cases use the edit button; what separates them is the selection cleared above.
        // The call returns once the editor is closed, so the checks below see the final state.
        clickButton(&dialog, isSet ? "addSetButton" : entry == Entry::AddQuestion ? "addQuestionButton"
                                                                                  : "editQuestionButton");
        QVERIFY(reachedTheEnd);
        // Still one warning: the second OK succeeded without raising another.
        QCOMPARE(ask.warnings.size(), 1);
        QCOMPARE(shellQuestions(m_path, catalogueState), after);
        // The catalogue shows what is stored.
        if (isSet)
            QVERIFY(dialog.findChild<QComboBox *>("questionsSetCombo")->findText(typed) >= 0);
        else
            QCOMPARE(catalogue->findItems(typed, Qt::MatchExactly).size(), 1);
    }

    // A click that changes the catalogue or a set while another program holds the write lock says
    // why and changes nothing; the same click once the lock is gone makes the change once.
    void clickRefusedWhileBusyIsSaid_data()
    {
        QTest::addColumn<QString>("button");
        // An empty catalogueRow and a setRow of -1 mean that nothing is selected in that table.
        // The catalogue row is given by its text, the set row by its position.
        QTest::addColumn<QString>("catalogueRow");
        QTest::addColumn<int>("setRow");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("after");
        QTest::newRow("remove question") << "removeQuestionButton" << "A" << -1 << "en" << "2|B,C|Set|2";
        QTest::newRow("remove question, Hebrew") << "removeQuestionButton" << "A" << -1 << "he" << "2|B,C|Set|2";
        // Removing the set also removes its contents, so the last two fields of the state are
        // empty while the three questions stay.
        QTest::newRow("remove set") << "removeSetButton" << "" << -1 << "en" << "3|A,B,C||";
        QTest::newRow("take out of the set") << "fromSetButton" << "" << 0 << "en" << "3|A,B,C|Set|2";
        QTest::newRow("put into the set") << "toSetButton" << "C" << -1 << "en" << "3|A,B,C|Set|1,2,3";
        // Moving the first of "1,2" down gives "2,1"; moving the second one up in the next row
        // gives the same result.
        QTest::newRow("move down") << "downButton" << "" << 0 << "en" << "3|A,B,C|Set|2,1";
        QTest::newRow("move up, Hebrew") << "upButton" << "" << 1 << "he" << "3|A,B,C|Set|2,1";
    }
    void clickRefusedWhileBusyIsSaid()
    {
        QFETCH(QString, button);
        QFETCH(QString, catalogueRow);
        QFETCH(int, setRow);
        QFETCH(QString, language);
        QFETCH(QString, after);
        ScopedInterfaceLanguage shown(language);
        ClassicDatabase db(m_path);
        QVERIFY(db.insertQuestion("A", true, "Red", "R", 1, 0));
        QVERIFY(db.insertQuestion("B", true, "Red", "R", 2, 0));
        QVERIFY(db.insertQuestion("C", true, "Red", "R", 3, 0));
        QVERIFY(db.insertQuestionSet("Set"));
        // Questions 1 and 2 go into set 1 and C stays outside, so C can still be put in while the
        // set has two rows to reorder.
        QVERIFY(db.addQuestionToSet(1, 1, 1));
        QVERIFY(db.addQuestionToSet(1, 2, 2));
        const QString before = QStringLiteral("3|A,B,C|Set|1,2");
        QCOMPARE(shellQuestions(m_path, catalogueState), before);
        FakeAskUser ask;
        Questions dialog(db, nullptr, &ask);
        auto *catalogue = dialog.findChild<QTableWidget *>("questionsTable");
        auto *set = dialog.findChild<QTableWidget *>("questionsSetTable");
        // Called before both clicks, so the second attempt does not depend on whether the refused
        // one kept the selection. The catalogue row is searched by text because its position
        // depends on the listing order.
        const auto select = [&] {
            if (!catalogueRow.isEmpty())
                catalogue->selectRow(catalogue->findItems(catalogueRow, Qt::MatchExactly).value(0)->row());
            if (setRow >= 0)
                set->selectRow(setRow);
        };
        {
            // Lives only in this block: leaving it ends the lock, so the click after the block
            // meets a free database.
            sqliteshell::WriteLock lock(m_path);
            QVERIFY2(lock.held(), qPrintable(lock.error()));
            select();
            clickButton(&dialog, button.toLatin1().constData());
            QCOMPARE(ask.warnings, QStringList{busyChangeText(language)});
            QCOMPARE(shellQuestions(m_path, catalogueState), before);
            // The table on screen must not run ahead of the database: the refused change may not
            // show there either.
            QCOMPARE(set->rowCount(), 2);
        }
        select();
        clickButton(&dialog, button.toLatin1().constData());
        QCOMPARE(ask.warnings.size(), 1);
        QCOMPARE(shellQuestions(m_path, catalogueState), after);
    }

    void setsMoveAndOrder()
    {
        ClassicDatabase db(m_path);
        // The first and third question share type R and number 1. Sorted by name the rows are "A",
        // "A again" and "B", with the ids 1, 3 and 2.
        QVERIFY(db.insertQuestion("A", true, "Red", "R", 1, 0));
        QVERIFY(db.insertQuestion("B", true, "Red", "R", 2, 0));
        QVERIFY(db.insertQuestion("A again", true, "Red", "R", 1, 0));
        FakeAskUser ask;
        Questions dialog(db, nullptr, &ask);
        onNextModal([&](QWidget *named) {
            named->findChild<QLineEdit *>("lineEdit")->setText("Set one");
            clickButton(named, "okButton");
        });
        clickButton(&dialog, "addSetButton");
        auto *combo = dialog.findChild<QComboBox *>("questionsSetCombo");
        QCOMPARE(combo->count(), 1);
        auto *questions = dialog.findChild<QTableWidget *>("questionsTable");
        auto *set = dialog.findChild<QTableWidget *>("questionsSetTable");
        questions->sortByColumn(0, Qt::AscendingOrder);
        // "A" enters at level 1, "A again" is refused because R1 is taken, and "B" enters at level
        // 2. The refusal uses up no level, which is why the stored pairs are 1:1 and 2:2.
        for (int row = 0; row < 3; ++row) {
            questions->selectRow(row);
            clickButton(&dialog, "toSetButton");
        }
        QCOMPARE(ask.warnings, QStringList{"Question with type R1 is already in this set."});
        QCOMPARE(set->rowCount(), 2);
        QCOMPARE(shellQuestions(m_path, "SELECT question||':'||level FROM questionsinset ORDER BY rowid"),
                 QStringLiteral("1:1\n2:2"));
        set->selectRow(1);
        clickButton(&dialog, "upButton");
        // Ordered by rowid and not by level, so this checks that the row order in the table
        // follows the new set order along with the levels.
        QCOMPARE(shellQuestions(m_path, "SELECT question||':'||level FROM questionsinset WHERE questionset=1 ORDER BY rowid"),
                 QStringLiteral("2:1\n1:2"));
        QCOMPARE(set->item(0, 0)->text(), QStringLiteral("B"));
        // The selection moves with the question. The next two clicks rely on it: Up finds "B"
        // already on the first row and changes nothing, then Down takes it back behind "A".
        QCOMPARE(set->selectedItems().first()->row(), 0);
        clickButton(&dialog, "upButton"); // first row: nothing changes
        QCOMPARE(shellQuestions(m_path, "SELECT group_concat(question) FROM questionsinset"), QStringLiteral("2,1"));
        clickButton(&dialog, "downButton");
        QCOMPARE(shellQuestions(m_path, "SELECT group_concat(question) FROM questionsinset"), QStringLiteral("1,2"));
        set->selectRow(0);
        clickButton(&dialog, "fromSetButton");
        QCOMPARE(shellQuestions(m_path, "SELECT group_concat(question) FROM questionsinset"), QStringLiteral("2"));
        // Removing the set must leave the catalogue alone: no set remains, but all three questions
        // do.
        clickButton(&dialog, "removeSetButton");
        QCOMPARE(shellQuestions(m_path, "SELECT count(*) FROM questionsset"), QStringLiteral("0"));
        QCOMPARE(shellQuestions(m_path, "SELECT count(*) FROM questions"), QStringLiteral("3"));
        QCOMPARE(set->rowCount(), 0);
    }

    // 2,600 sets: the set list holds the newest 2,500 and says it is cut; its search runs over the
    // whole table, so the oldest set is found and opened.
    void everySetIsFoundPastTheList()
    {
        ClassicDatabase db(m_path);
        // One recursive statement fills the empty table, so the ids follow the counter: "Set 1"
        // gets id 1, which addQuestionToSet below relies on.
        QVERIFY(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
                           "INSERT INTO questionsset (name) SELECT 'Set ' || i FROM n;"));
        QVERIFY(db.insertQuestion("In the oldest set", true, "Red", "R", 1, 0));
        QVERIFY(db.addQuestionToSet(1, 1, 1));
        Questions dialog(db);
        auto *combo = dialog.findChild<QComboBox *>("questionsSetCombo");
        auto *cut = dialog.findChild<QLabel *>("questionSetsCutNote");
        auto *filter = dialog.findChild<QLineEdit *>("questionsSetFilter");
        auto *set = dialog.findChild<QTableWidget *>("questionsSetTable");
        QVERIFY(cut && filter);
        QCOMPARE(combo->count(), 2500);
        QCOMPARE(combo->currentText(), QStringLiteral("Set 2600"));
        // The newest 2,500 are "Set 101" to "Set 2600", so "Set 100" is the first one left out.
        QCOMPARE(combo->findText("Set 100"), -1);
        // Asked with isHidden because the dialog is not shown in this test, and isVisible would be
        // false for the note in either case.
        QVERIFY(!cut->isHidden());
        QCOMPARE(cut->text(), QStringLiteral("Only the newest 2500 entries are listed."));
        filter->setText("Set 1");
        // Names containing "Set 1" are 1, 10 to 19, 100 to 199 and 1000 to 1999, together 1,111.
        // That is below the limit of 2,500, so the note has to disappear. The wait allows for a
        // search that does not run at once.
        QTRY_COMPARE(combo->count(), 1 + 10 + 100 + 1000);
        QVERIFY(cut->isHidden());
        // Picks the exact name among the 1,111 hits; choosing it must load the set's contents into
        // the table.
        combo->setCurrentIndex(combo->findText("Set 1"));
        QCOMPARE(set->rowCount(), 1);
        QCOMPARE(set->item(0, 0)->text(), QStringLiteral("In the oldest set"));
    }

    // 2,600 questions: the catalogue lists the newest 2,500 and says it is cut; its filter runs over
    // the whole table, so the oldest question is found and goes into a set.
    void everyQuestionIsFoundPastTheList()
    {
        ClassicDatabase db(m_path);
        // Filled in one statement like the sets above, so "Question 1" has id 1 and is the oldest
        // of the 2,600.
        QVERIFY(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
                           "INSERT INTO questions (text, badflag, color, type, sn, timernext) "
                           "SELECT 'Question ' || i, 1, 'Red', 'R', 0, 0 FROM n;"));
        QVERIFY(db.insertQuestionSet("Set"));
        Questions dialog(db);
        auto *table = dialog.findChild<QTableWidget *>("questionsTable");
        auto *cut = dialog.findChild<QLabel *>("questionsCutNote");
        auto *filter = dialog.findChild<QLineEdit *>("questionsFilter");
        QVERIFY(table && cut && filter);
        QCOMPARE(table->rowCount(), 2500);
        // The newest question comes first, so the 100 oldest are the ones missing from the list.
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Question 2600"));
        QVERIFY(table->findItems(QStringLiteral("Question 1"), Qt::MatchExactly).isEmpty());
        QVERIFY(!cut->isHidden());
        QCOMPARE(cut->text(), QStringLiteral("Only the newest 2500 entries are listed."));
        filter->setText(QStringLiteral("Question 1"));
        // The same sum as for the sets: 1, 10 to 19, 100 to 199 and 1000 to 1999.
        QTRY_COMPARE(table->rowCount(), 1 + 10 + 100 + 1000);
        QVERIFY(cut->isHidden());
        // An exact match is needed because all the rows left by the filter contain this text.
        const QList<QTableWidgetItem *> oldest = table->findItems(QStringLiteral("Question 1"), Qt::MatchExactly);
        QCOMPARE(oldest.size(), 1);
        table->selectRow(oldest.first()->row());
        clickButton(&dialog, "toSetButton");
        // The stored id must be 1, the question's own, and not its row in the filtered table.
        QCOMPARE(shellQuestions(m_path, "SELECT question FROM questionsinset"), QStringLiteral("1"));
    }

    void removingQuestionLeavesEverySet()
    {
        ClassicDatabase db(m_path);
        QVERIFY(db.insertQuestion("A", true, "Red", "R", 1, 0));
        QVERIFY(db.insertQuestionSet("S"));
        QVERIFY(db.addQuestionToSet(1, 1, 1));
        Questions dialog(db);
        // The only set is opened with the dialog, so its table already shows the question before
        // the removal.
        QCOMPARE(dialog.findChild<QTableWidget *>("questionsSetTable")->rowCount(), 1);
        dialog.findChild<QTableWidget *>("questionsTable")->selectRow(0);
        clickButton(&dialog, "removeQuestionButton");
        // The set table must be refreshed too, and no entry pointing at the removed question may
        // stay in questionsinset.
        QCOMPARE(dialog.findChild<QTableWidget *>("questionsSetTable")->rowCount(), 0);
        QCOMPARE(shellQuestions(m_path, "SELECT count(*) FROM questionsinset"), QStringLiteral("0"));
    }

    void typeEditorSaveAndCancel()
    {
        ClassicDatabase db(m_path);
        FakeAskUser ask;
        Questions dialog(db, nullptr, &ask);
        onNextModal([&](QWidget *editor) {
            auto *text = editor->findChild<QPlainTextEdit *>("questionTypes");
            // The list written by init(), joined with commas.
            QCOMPARE(text->toPlainText(), QStringLiteral("R,I,C"));
            text->clear();
            clickButton(editor, "saveButton");
            // An empty list is refused with a warning and the editor stays open, so the same
            // handler can go on typing.
            QCOMPARE(ask.warnings.last(), QStringLiteral("Please enter valid question types."));
            // Holds an empty entry, a duplicate and a leading space, to show what saving keeps and
            // what a later opening cleans up.
            text->setPlainText("R,,R, X");
            clickButton(editor, "saveButton");
        });
        clickButton(&dialog, "editQTypesBtn");
        {
            QSettings check(questionTypesFilePath(), QSettings::IniFormat);
            // Saving splits at the commas and does nothing more: the empty entry, the second "R"
            // and the space before X are all stored. The list is expected under both spellings of
            // the key.
            QCOMPARE(check.value("qTypes").toStringList(), (QStringList{"R", "", "R", " X"}));
            QCOMPARE(check.value("qtypes").toStringList(), (QStringList{"R", "", "R", " X"}));
        }
        onNextModal([&](QWidget *editor) {
            // On the next opening the empty entry and the duplicate are gone. The space before X
            // belongs to the entry and stays, so "R" and " X" joined by a comma read "R, X".
            QCOMPARE(editor->findChild<QPlainTextEdit *>("questionTypes")->toPlainText(), QStringLiteral("R, X"));
            clickButton(editor, "cancelButton");
        });
        clickButton(&dialog, "editQTypesBtn");
        QSettings check(questionTypesFilePath(), QSettings::IniFormat);
        // The file holds the cleaned list although the second editor was cancelled, so the
        // clean-up does not depend on Save.
        QCOMPARE(check.value("qTypes").toStringList(), (QStringList{"R", " X"}));
        QCOMPARE(check.value("qtypes").toStringList(), (QStringList{"R", " X"}));
    }
};

// Provides main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_Questions)
#include "tst_Questions.moc"

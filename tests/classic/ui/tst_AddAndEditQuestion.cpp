/*
 * Tests the question editor and the set name dialog by driving their widgets and then reading the
 * caller's variables, which the dialogs write through references. FakeAskUser takes the place of
 * message boxes, so a refused OK leaves a recorded warning instead of blocking the run.
 * initTestCase runs first and stores the question types that fill the editor's type list. The
 * tests cover the order of the OK checks, values the lists do not offer, and what each way of
 * closing leaves behind.
 */
#include "classic/QuestionTypes.h"
#include "classic/ui/AddAndEditQuestion.h"
#include "classic/ui/AddQuestionsSet.h"

#include "FakeAskUser.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

class tst_AddAndEditQuestion : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The editor keeps references to these fields, so a Vars must be declared before its editor in
    // order to outlive it.
    struct Vars
    {
        QString text, color, type;
        bool planned = false;
        int sn = 0, timer = 25;
    };

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Both variables must be set before the types are written, so that the files land in the
        // temporary folder, which is removed with this object.
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
        QVERIFY(writeQuestionTypes({"R", "I", "C"}));
    }

    // Passing true as the seventh argument marks a new question: neither plan button is checked,
    // although planned is false just as in the existing question below.
    void newQuestionOpensUnsetAndRefusesOk()
    {
        FakeAskUser ask;
        Vars v;
        AddAndEditQuestion editor(v.text, v.planned, v.color, v.type, v.sn, v.timer, true, nullptr, &ask);
        QCOMPARE(editor.windowTitle(), QStringLiteral("Edit question"));
        QCOMPARE(editor.size(), QSize(920, 560));
        auto *yes = editor.findChild<QRadioButton *>("planYesButton");
        auto *no = editor.findChild<QRadioButton *>("planNoButton");
        QVERIFY(!yes->isChecked() && !no->isChecked());
        auto *colors = editor.findChild<QComboBox *>("colorComboBox");
        QCOMPARE(colors->count(), 12);
        // An empty colour selects the last of the 12 entries, index 11.
        QCOMPARE(colors->currentIndex(), 11);
        // Each entry carries two values: the name that gets stored under UserRole + 1 and the
        // QColor under UserRole.
        QCOMPARE(colors->itemData(3, Qt::UserRole + 1).toString(), QStringLiteral("Green"));
        QCOMPARE(colors->itemData(3, Qt::UserRole).value<QColor>().name(), QStringLiteral("#008000"));
        auto *types = editor.findChild<QComboBox *>("typeComboBox");
        // The three stored types plus one blank entry, which is the current one while no type is
        // set.
        QCOMPARE(types->count(), 4);
        QCOMPARE(types->currentText(), QString());
        auto *sn = editor.findChild<QComboBox *>("snComboBox");
        QCOMPARE(sn->count(), 21);
        QCOMPARE(sn->currentIndex(), 0);
        QCOMPARE(editor.findChild<QLineEdit *>("timerToNext")->text(), QStringLiteral("25"));
        clickButton(&editor, "okButton");
        // Comparing the whole list also proves that OK stopped at the first failed check, with one
        // warning and not several.
        QCOMPARE(ask.warnings, QStringList{"Please slect Plan YES or NO for this question."});
    }

    // Each OK gets one step further: plan first, then text and type together, then serial number.
    // Fixing one field at a time shows which check comes next.
    void okChecksInOrder()
    {
        FakeAskUser ask;
        Vars v;
        AddAndEditQuestion editor(v.text, v.planned, v.color, v.type, v.sn, v.timer, true, nullptr, &ask);
        editor.findChild<QRadioButton *>("planYesButton")->setChecked(true);
        clickButton(&editor, "okButton");
        QCOMPARE(ask.warnings.last(), QStringLiteral("Please enter the question and type."));
        // Three spaces count as text: the next refusal is about the serial number, and the spaces
        // are stored untrimmed.
        editor.findChild<QPlainTextEdit *>("textEdit")->setPlainText("   ");
        editor.findChild<QComboBox *>("typeComboBox")->setCurrentIndex(1);
        // Choosing an entry writes the variable at once, before OK is accepted.
        QCOMPARE(v.type, QStringLiteral("I"));
        clickButton(&editor, "okButton");
        QCOMPARE(ask.warnings.last(), QStringLiteral("Please select the question serial number."));
        editor.findChild<QComboBox *>("snComboBox")->setCurrentIndex(7);
        QCOMPARE(v.sn, 7);
        editor.findChild<QLineEdit *>("timerToNext")->clear();
        clickButton(&editor, "okButton");
        // Still two warnings, so this third OK passed. The emptied timer field was no obstacle and
        // is stored as 0.
        QCOMPARE(ask.warnings.size(), 2);
        QCOMPARE(v.text, QStringLiteral("   "));
        QVERIFY(v.planned);
        QCOMPARE(v.timer, 0);
        QCOMPARE(v.color, QString());
    }

    void existingQuestionKeepsStoredValues()
    {
        FakeAskUser ask;
        Vars v;
        // Quotes, a comma and a line break must survive the round trip through the editor
        // unchanged.
        v.text = "Did you \"take\" it,\nyes?";
        v.planned = false;
        v.color = "green";
        // Neither type X nor serial number 1000 is among the usual choices; the editor must show
        // them rather than drop them.
        v.type = "X";
        v.sn = 1000;
        v.timer = 7;
        AddAndEditQuestion editor(v.text, v.planned, v.color, v.type, v.sn, v.timer, false, nullptr, &ask);
        QVERIFY(editor.findChild<QRadioButton *>("planNoButton")->isChecked());
        auto *colors = editor.findChild<QComboBox *>("colorComboBox");
        QCOMPARE(colors->count(), 12);
        QCOMPARE(colors->currentText(), QStringLiteral("green"));
        auto *types = editor.findChild<QComboBox *>("typeComboBox");
        QCOMPARE(types->currentText(), QStringLiteral("X"));
        auto *sn = editor.findChild<QComboBox *>("snComboBox");
        // The usual 21 entries plus one for the stored 1000.
        QCOMPARE(sn->count(), 22);
        QCOMPARE(sn->currentText(), QStringLiteral("1000"));
        QCOMPARE(editor.findChild<QPlainTextEdit *>("textEdit")->toPlainText(), v.text);
        clickButton(&editor, "okButton");
        QVERIFY(ask.warnings.isEmpty());
        QCOMPARE(v.sn, 1000);
        // OK keeps the stored lower-case spelling; only picking an entry, as below, replaces it
        // with the list's own "Green".
        QCOMPARE(v.color, QStringLiteral("green"));
        QCOMPARE(v.timer, 7);
        colors->setCurrentIndex(3);
        QCOMPARE(v.color, QStringLiteral("Green"));
    }

    void timerValidator()
    {
        Vars v;
        AddAndEditQuestion editor(v.text, v.planned, v.color, v.type, v.sn, v.timer, true);
        auto *timer = editor.findChild<QLineEdit *>("timerToNext");
        timer->clear();
        QTest::keyClicks(timer, "-1234");
        // Keys arrive one by one: the minus sign is refused, 1, 2 and 3 are taken, and the 4 no
        // longer fits.
        QCOMPARE(timer->text(), QStringLiteral("123"));
    }

    void closeWays_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("cancel") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("close box") << 2;
        QTest::newRow("escape after failed ok") << 3;
    }
    // Every way of leaving without an accepted OK must empty the text and reset planned. Both
    // start out set, so the reset is visible.
    void closeWays()
    {
        QFETCH(int, way);
        FakeAskUser ask;
        Vars v;
        v.text = "Kept?";
        v.planned = true;
        AddAndEditQuestion editor(v.text, v.planned, v.color, v.type, v.sn, v.timer, false, nullptr, &ask);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        if (way == 3) {
            clickButton(&editor, "okButton"); // no type: refused, text already written
            QCOMPARE(v.text, QStringLiteral("Kept?"));
        }
        // Ways 1 and 3 both end in Escape; way 3 differs only in the refused OK before it, which
        // must not count as acceptance.
        if (way == 0)
            clickButton(&editor, "cancelButton");
        else if (way == 2)
            editor.close();
        else
            QTest::keyClick(&editor, Qt::Key_Escape);
        QTRY_VERIFY(!editor.isVisible());
        QVERIFY(v.text.isEmpty());
        QVERIFY(!v.planned);
    }

    // Counterpart of closeWays: once OK is accepted, the closing that follows must not clear the
    // text. Text, type and serial number are all filled in so that the checks pass.
    void acceptedStaysAcceptedAfterClose()
    {
        Vars v;
        v.text = "Q";
        v.type = "R";
        v.sn = 2;
        AddAndEditQuestion editor(v.text, v.planned, v.color, v.type, v.sn, v.timer, false);
        editor.show();
        clickButton(&editor, "okButton");
        QTRY_VERIFY(!editor.isVisible());
        QCOMPARE(v.text, QStringLiteral("Q"));
    }

    void setNameDialog()
    {
        FakeAskUser ask;
        QString name;
        AddQuestionsSet dialog(name, nullptr, &ask);
        dialog.show();
        clickButton(&dialog, "okButton");
        QCOMPARE(ask.warnings, QStringList{"Please enter the questions set name."});
        QVERIFY(dialog.isVisible());
        // The outer spaces, comma and quotes are kept exactly as typed.
        dialog.findChild<QLineEdit *>("lineEdit")->setText(" Set, \"A\" ");
        clickButton(&dialog, "okButton");
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(name, QStringLiteral(" Set, \"A\" "));

        QString other = "old";
        AddQuestionsSet escaped(other, nullptr, &ask);
        escaped.show();
        escaped.findChild<QLineEdit *>("lineEdit")->setText("typed");
        QTest::keyClick(&escaped, Qt::Key_Escape);
        QTRY_VERIFY(!escaped.isVisible());
        // Escape drops the typed text and also clears the old name, so the caller sees an empty
        // string as cancelled.
        QVERIFY(other.isEmpty());
    }
};

// The class with Q_OBJECT lives in this .cpp file, so its generated moc code has to be included
// after it.
QTEST_MAIN(tst_AddAndEditQuestion)
#include "tst_AddAndEditQuestion.moc"

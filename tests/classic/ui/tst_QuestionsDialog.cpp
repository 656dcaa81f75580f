/*
 * Checks a questions dialog from the outside: widgets are looked up by object name, operated, and
 * the calls they cause are read back from a stub control. One test pins the form's fixed
 * properties; the others press buttons and compare the recorded list as a whole, so a missing,
 * extra or reordered call fails. Each test builds its own control and dialog, so no calls carry
 * over. The control is declared before the dialog that holds its address and therefore outlives
 * it.
 */
#include "classic/QuestionControl.h"
#include "classic/ui/QuestionsDialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

namespace {
// Every override appends one entry to the list, which keeps both the order and the number of
// calls.
class RecordingControl : public QuestionControl
{
public:
    void recordQuestionOnset() override { calls << "onset"; }
    void recordQuestionAsked() override { calls << "asked"; }
    // The flag is folded into the entry, so a wrong repeat value shows as different text: true
    // gives "yes repeat", false gives "yes".
    void markAnswerYes(bool repeat) override { calls << (repeat ? "yes repeat" : "yes"); }
    void markAnswerNo(bool repeat) override { calls << (repeat ? "no repeat" : "no"); }
    void updateChannelMaxima() override { calls << "maxima"; }
    QStringList calls;
};
}

class tst_QuestionsDialog : public QObject
{
    Q_OBJECT

private slots:
    void formMatchesTheClassicLayout()
    {
        QWidget window;
        RecordingControl control;
        QuestionsDialog dialog(&window, &control);
        QCOMPARE(dialog.parentWidget(), &window);
        QCOMPARE(dialog.objectName(), QStringLiteral("QuestionsDialog"));
        QCOMPARE(dialog.size(), QSize(1017, 293));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Questions"));
        QVERIFY(!dialog.isModal());
        QCOMPARE(dialog.contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(dialog.sizePolicy().horizontalStretch(), 100);
        QCOMPARE(dialog.sizePolicy().verticalStretch(), 100);
        QCOMPARE(dialog.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
        QListWidget *list = dialog.findChild<QListWidget *>("questionsWidget");
        QVERIFY(list);
        QCOMPARE(dialog.questionsWidget(), list);
        QCOMPARE(list->minimumHeight(), 150);
        QCOMPARE(list->font().pointSize(), 12);
        QCOMPARE(list->selectionMode(), QAbstractItemView::NoSelection);
        QVERIFY(list->wordWrap());

        struct Expect { const char *name; const char *text; bool icon; };
        const Expect buttons[] = {{"questionButton", "Ask Question", true}, {"yesButton", "Yes", true},
                                  {"noButton", "No", true}, {"yesRepeatButton", "Yes and repeat", true},
                                  {"noRepeatButton", "No and repeat", true},
                                  {"finishControlButton", "Finish Control Part", true}};
        for (const Expect &e : buttons) {
            QPushButton *b = dialog.findChild<QPushButton *>(e.name);
            QVERIFY2(b, e.name);
            QCOMPARE(b->text(), QString::fromLatin1(e.text));
            // An icon made from a file that cannot be loaded is still not null, so a 16x16 pixmap
            // is rendered as well.
            QVERIFY2(!b->icon().isNull() && !b->icon().pixmap(16, 16).isNull(), e.name);
        }
        QPushButton *ask = dialog.findChild<QPushButton *>("questionButton");
        QVERIFY(ask->isDefault());
        QCOMPARE(ask->minimumWidth(), 250);
        QCOMPARE(ask->maximumWidth(), 250);
        QVERIFY(ask->minimumHeight() >= 30);
        QCOMPARE(dialog.findChild<QPushButton *>("yesButton")->maximumSize(), QSize(120, 30));
        QCOMPARE(dialog.findChild<QPushButton *>("noButton")->minimumSize(), QSize(120, 30));
        QPushButton *finish = dialog.findChild<QPushButton *>("finishControlButton");
        QVERIFY(!finish->isEnabled());
        // A maximum of 0x0 leaves the button in the form but gives it no room on screen.
        QCOMPARE(finish->maximumSize(), QSize(0, 0));
        QVERIFY(dialog.findChild<QHBoxLayout *>("yesnoLayout"));
        QVERIFY(dialog.findChild<QHBoxLayout *>("yesnoRepeatLayout"));
    }

    void buttonsCallTheWindow_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("calls");
        // One click gives two entries because press and release are reported separately.
        QTest::newRow("ask") << "questionButton" << QStringList{"onset", "asked"};
        QTest::newRow("yes") << "yesButton" << QStringList{"yes"};
        QTest::newRow("no") << "noButton" << QStringList{"no"};
        QTest::newRow("yes and repeat") << "yesRepeatButton" << QStringList{"yes repeat"};
        QTest::newRow("no and repeat") << "noRepeatButton" << QStringList{"no repeat"};
    }

    void buttonsCallTheWindow()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, calls);
        RecordingControl control;
        QuestionsDialog dialog(nullptr, &control);
        dialog.show();
        // The mouse event is sent to a button of a visible dialog, so the test waits for the
        // window first.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(dialog.findChild<QPushButton *>(button), Qt::LeftButton);
        QCOMPARE(control.calls, calls);
    }

    void askPressAndReleaseAreTwoMarks()
    {
        RecordingControl control;
        QuestionsDialog dialog(nullptr, &control);
        QPushButton *ask = dialog.findChild<QPushButton *>("questionButton");
        // Emitting the signals by hand lets the list be checked between press and release, which a
        // simulated click would not allow.
        ask->pressed();
        QCOMPARE(control.calls, QStringList{"onset"});
        ask->released();
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(control.calls, (QStringList{"onset", "asked"}));
    }

    void finishControlCallsTheMaximaWhenEnabled()
    {
        RecordingControl control;
        QuestionsDialog dialog(nullptr, &control);
        QPushButton *finish = dialog.findChild<QPushButton *>("finishControlButton");
        finish->click(); // disabled: nothing
        QVERIFY(control.calls.isEmpty());
        // The button still has no size, so click() is used, which needs no mouse position.
        finish->setEnabled(true);
        finish->click();
        QCOMPARE(control.calls, QStringList{"maxima"});
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc code has to be included here, after
// the class.
QTEST_MAIN(tst_QuestionsDialog)
#include "tst_QuestionsDialog.moc"

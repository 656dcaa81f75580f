/*
 * Checks the form rows that addHelpFormRow builds: a field carrying its help text three ways, and
 * a label beside a small "?" button that gives the same help in a box. The first test inspects the
 * finished row and then clicks the button, with RecordingAskUser keeping the call as text. The
 * second uses an answerer that deletes the page during that call, so the click must survive the
 * loss of its own widgets.
 */
#include "tests/workflow/shell/RecordingAskUser.h"
#include "workflow/exam/ui/TabHelp.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QtTest>

class DeletingAskUser : public RecordingAskUser
{
public:
    // A QPointer turns null when its widget is destroyed, which lets the test prove that the
    // deletion happened.
    QPointer<QWidget> victim;
    void informOver(QWidget *parent, const QString &title, const QString &text) override
    {
        // Records first, because parent may be the page or a child of it and would dangle after
        // the delete.
        RecordingAskUser::informOver(parent, title, text);
        delete victim.data();
    }
};

class TabHelpTest : public QObject
{
    Q_OBJECT

private slots:
    void fieldCarriesEscapedHelp_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("whatsThis");
        QTest::newRow("plain") << "Reason" << "Why the set is approved." << "<b>Reason</b><br/><br/>Why the set is approved.";
        QTest::newRow("markup") << "<b>A & B</b>" << "x < y\nz > 1"
                                << "<b>&lt;b&gt;A &amp; B&lt;/b&gt;</b><br/><br/>x &lt; y<br/>z &gt; 1";
        // Each newline becomes one break after the two that follow the title, so two newlines give
        // four.
        QTest::newRow("two breaks") << "L" << "\n\n" << "<b>L</b><br/><br/><br/><br/>";
    }
    void fieldCarriesEscapedHelp()
    {
        QFETCH(QString, label);
        QFETCH(QString, help);
        QFETCH(QString, whatsThis);
        QWidget page;
        auto *form = new QFormLayout(&page);
        auto *field = new QLineEdit;
        RecordingAskUser ask;
        addHelpFormRow(form, label, help, field, &ask);
        QCOMPARE(field->toolTip(), help);
        QCOMPARE(field->statusTip(), help);
        QCOMPARE(field->whatsThis(), whatsThis);
        QCOMPARE(form->rowCount(), 1);
        QCOMPARE(form->itemAt(0, QFormLayout::FieldRole)->widget(), field);

        QWidget *labelWidget = form->itemAt(0, QFormLayout::LabelRole)->widget();
        QVERIFY(labelWidget);
        auto *box = qobject_cast<QHBoxLayout *>(labelWidget->layout());
        QVERIFY(box);
        QCOMPARE(box->spacing(), 4);
        QCOMPARE(box->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(box->count(), 3);
        auto *text = qobject_cast<QLabel *>(box->itemAt(0)->widget());
        auto *button = qobject_cast<QToolButton *>(box->itemAt(1)->widget());
        QVERIFY(text && button);
        QVERIFY(box->itemAt(2)->spacerItem());
        QCOMPARE(text->text(), label);
        QCOMPARE(button->text(), QStringLiteral("?"));
        QCOMPARE(button->toolTip(), help);
        QVERIFY(button->autoRaise());
        QCOMPARE(button->maximumWidth(), 20);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);

        button->click();
        // The box receives label and help unescaped, unlike whatsThis.
        QCOMPARE(ask.asked, QStringList{QStringLiteral("inform|") + label + QLatin1Char('|') + help});
    }

    void boxAnswerMayDestroyThePage()
    {
        // Allocated on the heap because the answerer deletes it; a page on the stack would be
        // destroyed twice.
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        DeletingAskUser ask;
        ask.victim = page;
        addHelpFormRow(form, QStringLiteral("Witness"), QStringLiteral("Who saw it."), new QLineEdit, &ask);
        auto *button = page->findChild<QToolButton *>();
        QVERIFY(button);
        button->click();
        QVERIFY(ask.victim.isNull());
        QCOMPARE(ask.asked.size(), 1);
    }
};

QTEST_MAIN(TabHelpTest)
#include "tst_TabHelp.moc"

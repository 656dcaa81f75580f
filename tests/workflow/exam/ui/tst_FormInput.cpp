#include "workflow/exam/ui/FormInput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QtTest>

// One small form of each kind of field a tab holds.
struct SmallForm
{
    QWidget owner;
    QLineEdit *line = new QLineEdit(&owner);
    QPlainTextEdit *box = new QPlainTextEdit(&owner);
    QComboBox *coded = new QComboBox(&owner);
    QComboBox *plain = new QComboBox(&owner);
    QCheckBox *check = new QCheckBox(&owner);
    QSpinBox *number = new QSpinBox(&owner);
    FormInput input{line, box, coded, plain, check, number};

    // Fills the form as a tab fills it from a stored record; the coded list is refilled each
    // time, as the tabs refill their vocabulary lists.
    void fill(const QString &text, const QString &code)
    {
        line->setText(text);
        box->setPlainText(text + QStringLiteral(" notes"));
        coded->clear();
        coded->addItem(QStringLiteral("Suitable"), QStringLiteral("suitable"));
        coded->addItem(QStringLiteral("Postpone"), QStringLiteral("postpone"));
        coded->setCurrentIndex(coded->findData(code));
        if (plain->count() == 0)
            plain->addItems({QStringLiteral("No"), QStringLiteral("Yes")});
        plain->setCurrentIndex(0);
        check->setChecked(false);
        number->setValue(3);
        input.markShown();
    }
};

class FormInputTest : public QObject
{
    Q_OBJECT

private slots:
    // Any field typed over counts; putting back what was shown does not.
    void typingCounts_data()
    {
        QTest::addColumn<int>("field");
        for (int i = 0; i < 6; ++i)
            QTest::newRow(qPrintable(QString::number(i))) << i;
    }
    void typingCounts()
    {
        QFETCH(int, field);
        SmallForm form;
        QVERIFY(!form.input.isEdited());
        form.fill(QStringLiteral("Dana"), QStringLiteral("suitable"));
        QVERIFY(!form.input.isEdited());
        const QStringList shown = form.input.values();
        switch (field) {
        case 0: form.line->setText(QStringLiteral("Dan")); break;
        case 1: form.box->setPlainText(QString()); break;
        case 2: form.coded->setCurrentIndex(1); break;
        case 3: form.plain->setCurrentIndex(1); break;
        case 4: form.check->setChecked(true); break;
        default: form.number->setValue(4); break;
        }
        QVERIFY(form.input.isEdited());
        const FormEdits edits = form.input.edits(QStringLiteral("person:1"));
        QCOMPARE(edits.values.keys(), QList<int>{field});
        // Back to what was shown: nothing typed any more.
        switch (field) {
        case 0: form.line->setText(QStringLiteral("Dana")); break;
        case 1: form.box->setPlainText(QStringLiteral("Dana notes")); break;
        case 2: form.coded->setCurrentIndex(0); break;
        case 3: form.plain->setCurrentIndex(0); break;
        case 4: form.check->setChecked(false); break;
        default: form.number->setValue(3); break;
        }
        QCOMPARE(form.input.values(), shown);
        QVERIFY(!form.input.isEdited());
    }

    // After a refill from a newer record only the typed fields come back over it: what another
    // session stored in the untouched fields is kept.
    void refillKeepsOnlyTypedFields()
    {
        SmallForm form;
        form.fill(QStringLiteral("Dana"), QStringLiteral("suitable"));
        form.coded->setCurrentIndex(1);
        form.check->setChecked(true);
        const FormEdits typed = form.input.edits(QStringLiteral("person:1"));
        form.fill(QStringLiteral("Dana Levi"), QStringLiteral("suitable"));
        form.input.reapply(typed, QStringLiteral("person:1"));
        QCOMPARE(form.line->text(), QStringLiteral("Dana Levi"));
        QCOMPARE(form.box->toPlainText(), QStringLiteral("Dana Levi notes"));
        QCOMPARE(form.coded->currentData().toString(), QStringLiteral("postpone"));
        QVERIFY(form.check->isChecked());
        QVERIFY(form.input.isEdited());
        QCOMPARE(form.input.edits(QStringLiteral("person:1")).values.keys(), QList<int>({2, 4}));
    }

    // Input typed for one record never lands in another's form.
    void otherRecordGetsNothing()
    {
        SmallForm form;
        form.fill(QStringLiteral("Dana"), QStringLiteral("suitable"));
        form.line->setText(QStringLiteral("typed for person 1"));
        const FormEdits typed = form.input.edits(QStringLiteral("person:1"));
        form.fill(QStringLiteral("Amir"), QStringLiteral("postpone"));
        form.input.reapply(typed, QStringLiteral("person:2"));
        QCOMPARE(form.line->text(), QStringLiteral("Amir"));
        QVERIFY(!form.input.isEdited());
    }

    // A typed choice whose item is gone after the refill leaves the loaded choice.
    void vanishedChoiceIsNotInvented()
    {
        SmallForm form;
        form.fill(QStringLiteral("Dana"), QStringLiteral("suitable"));
        form.coded->setCurrentIndex(1);
        const FormEdits typed = form.input.edits(QStringLiteral("r"));
        form.fill(QStringLiteral("Dana"), QStringLiteral("suitable"));
        form.coded->removeItem(1);
        form.input.reapply(typed, QStringLiteral("r"));
        QCOMPARE(form.coded->count(), 1);
        QCOMPARE(form.coded->currentData().toString(), QStringLiteral("suitable"));
    }
};

QTEST_MAIN(FormInputTest)
#include "tst_FormInput.moc"

/*
 * Edits one question directly in the caller's variables, which are held by reference and so must
 * outlive the dialog. The constructor builds the widgets, connects the slots by object name and
 * only then fills in the values. From then on colour, type and serial number are written back as
 * soon as a combo changes, while text, plan and timer are written when OK is clicked. OK checks
 * the values, calls the store if one is set and marks the dialog accepted; a close without that
 * mark empties the text.
 */
#include "classic/ui/AddAndEditQuestion.h"

#include "classic/QuestionColors.h"
#include "classic/QuestionTypes.h"
#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

using namespace ClassicDialogLook;

namespace {
const char context[] = "AddAndEditQuestion";
// Holds a colour's untranslated name beside the colour itself, which is kept under Qt::UserRole.
constexpr int englishNameRole = Qt::UserRole + 1;

QLabel *boldLabel(const char *name, const char *text, int pointSize, QWidget *parent)
{
    auto *label = new QLabel(formText(context, text), parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(true);
    label->setFont(font);
    return label;
}

void setPointSize(QWidget *widget, int pointSize)
{
    QFont font = widget->font();
    font.setPointSize(pointSize);
    widget->setFont(font);
}
}

AddAndEditQuestion::AddAndEditQuestion(QString &text, bool &plannedAnswer, QString &color,
                                       QString &type, int &serialNumber, int &timer, bool isNew,
                                       QWidget *parent, AskUser *ask)
    : QDialog(parent), m_text(text), m_planned(plannedAnswer), m_color(color), m_type(type),
      m_sn(serialNumber), m_timer(timer), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("AddAndEditQuestion"));
    setWindowTitle(formText(context, "Edit question"));
    applyDialogLook(this, 13);
    resize(920, 560);
    setMinimumSize(860, 520);

    auto *grid = new QGridLayout(this);
    grid->addWidget(boldLabel("questionLabel", "Question :", 13, this), 0, 0, 1, 4);
    m_textEdit = new QPlainTextEdit(this);
    m_textEdit->setObjectName(QStringLiteral("textEdit"));
    grid->addWidget(m_textEdit, 1, 0, 1, 4);

    grid->addWidget(boldLabel("colorLabel", "Color", 12, this), 2, 0);
    m_colorCombo = new QComboBox(this);
    m_colorCombo->setObjectName(QStringLiteral("colorComboBox"));
    setPointSize(m_colorCombo, 12);
    grid->addWidget(m_colorCombo, 2, 1);
    m_colorView = new QLabel(this);
    m_colorView->setObjectName(QStringLiteral("colorViewLabel"));
    grid->addWidget(m_colorView, 2, 2, 1, 2);

    grid->addWidget(boldLabel("typeLabel", "Type", 12, this), 3, 0);
    m_typeCombo = new QComboBox(this);
    m_typeCombo->setObjectName(QStringLiteral("typeComboBox"));
    setPointSize(m_typeCombo, 12);
    grid->addWidget(m_typeCombo, 3, 1);
    grid->addWidget(boldLabel("snLabel", "Serial No.", 12, this), 3, 2);
    m_snCombo = new QComboBox(this);
    m_snCombo->setObjectName(QStringLiteral("snComboBox"));
    m_snCombo->setLayoutDirection(Qt::LeftToRight);
    setPointSize(m_snCombo, 12);
    grid->addWidget(m_snCombo, 3, 3);

    m_planYes = new QRadioButton(formText(context, "Plan YES"), this);
    m_planYes->setObjectName(QStringLiteral("planYesButton"));
    m_planNo = new QRadioButton(formText(context, "Plan NO"), this);
    m_planNo->setObjectName(QStringLiteral("planNoButton"));
    setPointSize(m_planYes, 12);
    setPointSize(m_planNo, 12);
    grid->addWidget(m_planYes, 4, 0, 1, 2);
    grid->addWidget(m_planNo, 4, 2, 1, 2);

    grid->addWidget(boldLabel("label", "Timer to next question", 12, this), 5, 0, 1, 2);
    m_timer_edit = new QLineEdit(this);
    m_timer_edit->setObjectName(QStringLiteral("timerToNext"));
    m_timer_edit->setLayoutDirection(Qt::LeftToRight);
    setPointSize(m_timer_edit, 12);
    grid->addWidget(m_timer_edit, 5, 2, 1, 2);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(QIcon(QStringLiteral(":/main/res/Okay.png")), formText(context, "OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(formText(context, "Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 6, 0, 1, 4);
    // Finds the on_<object name>_<signal> slots, so the widgets must exist and carry their names
    // by now; renaming one silently cuts its slot off. From here on a combo that changes writes
    // into the caller's variables, which is why the filling below blocks signals.
    QMetaObject::connectSlotsByName(this);

    m_textEdit->setPlainText(m_text);
    m_textEdit->setPlaceholderText(trInterface("Enter the full question text here"));
    m_timer_edit->setPlaceholderText(QStringLiteral("25"));

    // A new question starts with neither button checked, so that OK can insist on a deliberate
    // choice.
    if (!isNew) {
        m_planYes->setChecked(m_planned);
        m_planNo->setChecked(!m_planned);
    }

    {
        // The first item added becomes the current one; unblocked, that would run the slot and set
        // m_sn to 0 before it is looked up below.
        const QSignalBlocker blocker(m_snCombo);
        m_snCombo->addItem(QString());
        for (int n = 1; n <= 20; ++n)
            m_snCombo->addItem(QString::number(n));
        // A stored number outside 1..20 is offered as an extra entry, so OK does not see it unset.
        if (m_sn != 0 && (m_sn < 1 || m_sn > 20))
            m_snCombo->addItem(QString::number(m_sn));
    }
    // The slot runs here, but only writes back the number m_sn already has. An unset number stays
    // on the blank first entry.
    if (m_sn != 0)
        m_snCombo->setCurrentIndex(m_snCombo->findText(QString::number(m_sn)));

    {
        const QSignalBlocker blocker(m_colorCombo);
        for (const QString &name : questionColorNames()) {
            const QColor colour = questionColor(name);
            m_colorCombo->addItem(trInterface(name.toUtf8().constData()));
            const int index = m_colorCombo->count() - 1;
            m_colorCombo->setItemData(index, colour, Qt::UserRole);
            // The entry shows the translated name, so the name to be stored is kept separately.
            m_colorCombo->setItemData(index, name, englishNameRole);
            m_colorCombo->setItemData(index, colour, Qt::BackgroundRole);
        }
        int found = -1;
        for (int i = 0; i < m_colorCombo->count(); ++i) {
            if (m_colorCombo->itemData(i, englishNameRole).toString() == m_color) {
                found = i;
                break;
            }
        }
        // A stored colour that is not among the known ones gets an entry of its own, so that
        // opening the dialog and clicking OK does not change it.
        if (found < 0) {
            m_colorCombo->addItem(m_color);
            found = m_colorCombo->count() - 1;
            m_colorCombo->setItemData(found, questionColor(m_color), Qt::UserRole);
            m_colorCombo->setItemData(found, m_color, englishNameRole);
        }
        // Signals are still blocked, so the slot does not draw the preview; setPreview is called
        // for it below.
        m_colorCombo->setCurrentIndex(found);
    }
    m_colorView->setText(trInterface("Selected color preview"));
    m_colorView->setAlignment(Qt::AlignCenter);
    setPreview(m_color);

    const QStringList types = readQuestionTypes();
    {
        // Without the blocker the first type added would overwrite m_type before it is compared
        // with the list.
        const QSignalBlocker blocker(m_typeCombo);
        m_typeCombo->addItems(types);
        // A type missing from the list, also one that differs only in letter case, is added as it
        // stands. An empty type gets an empty entry, and OK refuses it until another is picked.
        if (!types.contains(m_type, Qt::CaseSensitive))
            m_typeCombo->addItem(m_type);
    }
    m_typeCombo->setCurrentIndex(m_typeCombo->findText(m_type, Qt::MatchExactly | Qt::MatchCaseSensitive));

    // The validator limits what is typed, not what setText puts in.
    m_timer_edit->setValidator(new QIntValidator(0, 999, m_timer_edit));
    m_timer_edit->setText(QString::number(m_timer));
}

void AddAndEditQuestion::setPreview(const QString &color)
{
    // The colour goes into the style sheet as it stands, so the preview shows only names or codes
    // that Qt style sheets understand.
    m_colorView->setStyleSheet(QStringLiteral("background:") + color
                               + QStringLiteral("; border: 1px solid #777; border-radius: 4px;"));
}

// After OK has stored the question, a close that comes through here must leave the text alone, as
// an empty one would tell the caller that nothing was accepted.
void AddAndEditQuestion::reject()
{
    // Escape and the close box are Cancel: nothing is to be stored.
    if (!m_accepted) {
        m_text.clear();
        m_planned = false;
    }
    QDialog::reject();
}

void AddAndEditQuestion::on_cancelButton_clicked()
{
    m_text.clear();
    m_planned = false;
    closeQueued(this);
}

void AddAndEditQuestion::on_okButton_clicked()
{
    // Stored already and closing: a second click must not store it again.
    if (m_accepted)
        return;
    // Written before the checks, so after a refusal the caller's variables hold the refused input
    // until the next OK overwrites it or a cancel clears the text.
    m_text = m_textEdit->toPlainText();
    m_planned = m_planYes->isChecked();
    m_timer = m_timer_edit->text().isEmpty() ? 0 : m_timer_edit->text().toInt();
    if (!m_planYes->isChecked() && !m_planNo->isChecked()) {
        m_ask.warn(trInterface("Please slect Plan YES or NO for this question."));
        return;
    }
    if (m_text.isEmpty() || m_type.isEmpty()) {
        m_ask.warn(trInterface("Please enter the question and type."));
        return;
    }
    // 0 stands for the blank entry, so it cannot be used as a serial number.
    if (m_sn == 0) {
        m_ask.warn(trInterface("Please select the question serial number."));
        return;
    }
    if (m_store && !m_store())
        return;
    // Set only once the store has succeeded, so that a failed one can be tried again with the same
    // button.
    m_accepted = true;
    closeQueued(this);
}

void AddAndEditQuestion::on_colorComboBox_currentIndexChanged(int index)
{
    m_color = m_colorCombo->itemData(index, englishNameRole).toString();
    setPreview(m_color);
}

void AddAndEditQuestion::on_typeComboBox_currentIndexChanged(int index)
{
    m_type = m_typeCombo->itemText(index);
}

void AddAndEditQuestion::on_snComboBox_currentIndexChanged(int index)
{
    // The text is read, not the index: a stored 35 sits at index 21, after the blank and 1 to 20.
    // Index -1, no selection, counts as unset like the blank.
    m_sn = index <= 0 ? 0 : m_snCombo->itemText(index).toInt();
}

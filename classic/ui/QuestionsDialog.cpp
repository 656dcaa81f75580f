/*
 * Builds a non-modal window with a question list on the left and a column of buttons on the right,
 * and turns button signals into calls on the borrowed control object. The constructor creates and
 * names the widgets, then Qt connects them to the slots by those names. The slots keep no state
 * and return nothing to the dialog; whatever a click records happens in the control object. The
 * list starts empty and is filled through the accessor the class offers.
 */
#include "classic/ui/QuestionsDialog.h"

#include "classic/QuestionControl.h"
#include "classic/ui/ClassicDialogLook.h"
#include "evidence/InterfaceLanguage.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

using namespace ClassicDialogLook;

namespace {
const char contextQuestionsDialog[] = "QuestionsDialog";

// The object name is what later ties the button to its slot, so `name` must match the middle part
// of an on_<name>_<signal> slot. Auto-default is switched off because push buttons in a QDialog
// have it on, and Enter would then press whichever answer button had the focus.
QPushButton *buttonQuestionsDialog(QWidget *parent, const char *name, const char *text, const char *icon)
{
    auto *b = new QPushButton(QIcon(QString::fromLatin1(icon)), formText(contextQuestionsDialog, text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}
}

QuestionsDialog::QuestionsDialog(QWidget *parent, QuestionControl *control)
    : QDialog(parent), m_control(control)
{
    setObjectName(QStringLiteral("QuestionsDialog"));
    resize(1017, 293);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(100);
    policy.setVerticalStretch(100);
    setSizePolicy(policy);
    setContextMenuPolicy(Qt::NoContextMenu);
    setLayoutDirection(uiLayoutDirection());
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setModal(false);
    setWindowTitle(formText(contextQuestionsDialog, "Questions"));

    auto *horizontal = new QHBoxLayout(this);
    horizontal->setObjectName(QStringLiteral("horizontalLayout"));
    horizontal->setSizeConstraint(QLayout::SetNoConstraint);
    QMargins margins = horizontal->contentsMargins();
    margins.setTop(0);
    margins.setBottom(0);
    horizontal->setContentsMargins(margins);

    auto *left = new QVBoxLayout;
    left->setObjectName(QStringLiteral("verticalLayout"));
    m_questions = new QListWidget(this);
    m_questions->setObjectName(QStringLiteral("questionsWidget"));
    m_questions->setMinimumHeight(150);
    QFont listFont = m_questions->font();
    listFont.setPointSize(12);
    m_questions->setFont(listFont);
    // Rows cannot be selected, so no button acts on a chosen row.
    m_questions->setSelectionMode(QAbstractItemView::NoSelection);
    m_questions->setWordWrap(true);
    m_questions->setSelectionRectVisible(true);
    m_questions->setLayoutDirection(Qt::LeftToRight);
    left->addWidget(m_questions);
    horizontal->addLayout(left);

    auto *right = new QVBoxLayout;
    right->setObjectName(QStringLiteral("verticalLayout_3"));
    QPushButton *ask = buttonQuestionsDialog(this, "questionButton", "Ask Question", ":/main/res/Questions.png");
    ask->setFixedWidth(250);
    ask->setMinimumHeight(30);
    // Undoes the helper's setting for this one button, which makes Enter ask the question.
    ask->setAutoDefault(true);
    ask->setDefault(true);
    right->addWidget(ask);

    auto *yesNo = new QHBoxLayout;
    yesNo->setObjectName(QStringLiteral("yesnoLayout"));
    QPushButton *yes = buttonQuestionsDialog(this, "yesButton", "Yes", ":/main/res/YesB.png");
    QPushButton *no = buttonQuestionsDialog(this, "noButton", "No", ":/main/res/NoB.png");
    yes->setFixedSize(120, 30);
    no->setFixedSize(120, 30);
    yesNo->addWidget(yes);
    yesNo->addWidget(no);
    right->addLayout(yesNo);

    auto *repeat = new QHBoxLayout;
    repeat->setObjectName(QStringLiteral("yesnoRepeatLayout"));
    repeat->addWidget(buttonQuestionsDialog(this, "yesRepeatButton", "Yes and repeat", ":/main/res/Edit.png"));
    repeat->addWidget(buttonQuestionsDialog(this, "noRepeatButton", "No and repeat", ":/main/res/Edit.png"));
    right->addLayout(repeat);

    QPushButton *finish = buttonQuestionsDialog(this, "finishControlButton", "Finish Control Part",
                                 ":/main/res/FinishControl.png");
    finish->setEnabled(false);
    finish->setFixedSize(0, 0); // present for the window, taking no room
    right->addWidget(finish);
    right->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontal->addLayout(right);

    // Must come after the children exist and have their names, since it looks them up once by
    // object name. Renaming a button or a slot alone still compiles but breaks the connection.
    QMetaObject::connectSlotsByName(this);
}

QuestionsDialog::~QuestionsDialog() = default;

void QuestionsDialog::on_yesButton_clicked()
{
    m_control->markAnswerYes(false);
}

void QuestionsDialog::on_noButton_clicked()
{
    m_control->markAnswerNo(false);
}

// Second half of asking: the press has already marked the onset. Released also fires when the
// pointer is dragged off the button, where clicked would not.
void QuestionsDialog::on_questionButton_released()
{
    m_control->recordQuestionAsked();
}

// Runs before the release handler. With Enter, Qt emits pressed and released back to back, so both
// marks follow at once.
void QuestionsDialog::on_questionButton_pressed()
{
    m_control->recordQuestionOnset();
}

void QuestionsDialog::on_finishControlButton_clicked()
{
    m_control->updateChannelMaxima();
}

// Differs from the plain Yes button only in the flag, which is true for the two repeat buttons.
void QuestionsDialog::on_yesRepeatButton_clicked()
{
    m_control->markAnswerYes(true);
}

void QuestionsDialog::on_noRepeatButton_clicked()
{
    m_control->markAnswerNo(true);
}

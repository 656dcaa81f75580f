/*
 * Lets a reviewer read one question of an exam and record a wording or comprehension decision on
 * it. setExam fills the question list, and a change of selection clears the draft and has
 * showSelectedQuestion load the wording, approval state and past reviews from the Store.
 * saveReview sends the draft to the Store, then reloads the same question and emits reviewChanged.
 * The draft is the note and the decision; resetDecision clears both, so that they do not carry
 * over to another question or kind of review.
 */
#include "next/workspace/ui/QuestionReviewWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/store/Store.h"
#include "next/workspace/RecordFieldsText.h"
#include "evidence/ui/WrappedLabel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

QString textQuestionReviewWidget(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

}

QuestionReviewWidget::QuestionReviewWidget(Store *store, QLineEdit *reviewer, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_reviewer(reviewer)
{
    setObjectName(QStringLiteral("questionReviewWorkspace"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(
        interfaceText("Review One exact question at a time. Wording review and examinee comprehension are separate "
                      "decisions. This is synthetic rehearsal, not professional-method approval. Reviewer names are "
                      "attribution, not authenticated signatures."),
        this));
    m_questions = new QComboBox(this);
    m_questions->setObjectName(QStringLiteral("reviewQuestionSelector"));
    layout->addWidget(m_questions);
    m_wording = new QPlainTextEdit(this);
    m_wording->setObjectName(QStringLiteral("reviewExactWording"));
    m_wording->setReadOnly(true);
    layout->addWidget(m_wording, 1);
    m_status = wrappedLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("questionReviewStatus"));
    layout->addWidget(m_status);

    auto *form = new QFormLayout;
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("questionReviewKind"));
    m_kind->addItem(interfaceText("Wording — scope, meaning and exact phrasing"), QStringLiteral("wording"));
    m_kind->addItem(interfaceText("Comprehension — understood terms and clarifications"), QStringLiteral("comprehension"));
    form->addRow(interfaceText("Review separately"), m_kind);
    m_decision = new QComboBox(this);
    m_decision->setObjectName(QStringLiteral("questionReviewDecision"));
    // The first row is a prompt with an empty value, so no decision is preselected, and
    // resetDecision returns to it.
    m_decision->addItem(interfaceText("Choose an explicit decision"), QString());
    m_decision->addItem(interfaceText("Confirmed"), QStringLiteral("confirmed"));
    m_decision->addItem(interfaceText("Rejected — requires revision / clarification"), QStringLiteral("rejected"));
    m_decision->addItem(interfaceText("Deferred — not yet established"), QStringLiteral("deferred"));
    form->addRow(interfaceText("Decision"), m_decision);
    layout->addLayout(form);
    m_note = new QPlainTextEdit(this);
    m_note->setObjectName(QStringLiteral("questionReviewNote"));
    m_note->setPlaceholderText(interfaceText("Required: review rationale, or agreed terms / how comprehension was "
                                             "checked. Do not invent an examinee response."));
    m_note->setMaximumHeight(90);
    layout->addWidget(m_note);
    auto *save = new QPushButton(interfaceText("Record selected review decision"), this);
    save->setObjectName(QStringLiteral("saveQuestionReview"));
    layout->addWidget(save);
    layout->addWidget(wrappedLabel(interfaceText("Retained decisions — examiner view; not an examinee display"), this));
    m_history = new QPlainTextEdit(this);
    m_history->setObjectName(QStringLiteral("questionReviewHistory"));
    m_history->setReadOnly(true);
    layout->addWidget(m_history, 1);

    // A half-written note belongs to one question and one kind of review, so changing either
    // clears it. The signals are connected after m_kind is filled, so adding its rows resets
    // nothing.
    connect(m_questions, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        resetDecision();
        showSelectedQuestion();
    });
    connect(m_kind, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { resetDecision(); });
    connect(save, &QPushButton::clicked, this, [this] { saveReview(); });

    // The page stays disabled until setExam finds at least one question.
    setEnabled(false);
}

void QuestionReviewWidget::resetDecision()
{
    m_note->clear();
    m_decision->setCurrentIndex(0);
}

// Reloading the same exam tries to keep the chosen question and its draft. With question q7
// selected and a note typed, the list is rebuilt and q7 is found again, so the note stays; if q7
// is gone, the first remaining row is shown and the draft is cleared. A different exam clears the
// draft in any case.
void QuestionReviewWidget::setExam(const QString &examId)
{
    const bool sameExam = examId == m_examId;
    const QString remembered = sameExam ? m_questions->currentData().toString() : QString();
    m_examId = examId;
    QString error;
    {
        // Signals are held back during the rebuild: clear() and the first addItem() change the
        // current index, and the connected handler would wipe the draft and load a question too
        // early.
        const QSignalBlocker blocker(m_questions);
        m_questions->clear();
        if (!m_examId.isEmpty()) {
            try {
                for (const QJsonValue &value : m_store->listRecords(QStringLiteral("questions"), m_examId)) {
                    const QJsonObject question = value.toObject();
                    m_questions->addItem(
                        interfaceTextArgs("%1 — %2 [%3]",
                                          {QString::number(question.value(QStringLiteral("position")).toVariant().toLongLong()),
                                           trInterfaceText(textQuestionReviewWidget(question, "type")), textQuestionReviewWidget(question, "id").left(8)}),
                        textQuestionReviewWidget(question, "id"));
                }
            } catch (const std::exception &failure) {
                // A partly filled list is dropped, so a failed read leaves no rows and the page
                // ends up disabled.
                m_questions->clear();
                error = trInterfaceText(QString::fromUtf8(failure.what()));
            }
        }
        const int index = m_questions->findData(remembered);
        if (index >= 0)
            m_questions->setCurrentIndex(index);
    }
    setEnabled(m_questions->count() > 0);
    if (!sameExam || m_questions->currentData().toString() != remembered)
        resetDecision();
    // Called directly because the blocked signals did not trigger it. The error is written
    // afterwards, since showSelectedQuestion overwrites m_status.
    showSelectedQuestion();
    if (!error.isEmpty())
        m_status->setText(interfaceTextArgs("Unverified — %1", {error}));
}

// An unknown id leaves the selection alone. Moving to another row fires currentIndexChanged, which
// clears the draft and loads the question; asking for the row already shown fires nothing, so its
// draft survives.
void QuestionReviewWidget::selectQuestion(const QString &questionId)
{
    const int index = m_questions->findData(questionId, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        m_questions->setCurrentIndex(index);
}

void QuestionReviewWidget::showSelectedQuestion()
{
    m_wording->clear();
    m_history->clear();
    m_status->setText(interfaceText("Select an exam and question."));
    const QString id = m_questions->currentData().toString();
    if (id.isEmpty())
        return;
    try {
        // All three reads come before the first view is filled, so a failed read does not leave
        // wording on screen without its approval state.
        const QJsonObject question = m_store->loadRecord(QStringLiteral("questions"), id);
        const QJsonObject state = m_store->questionApprovalState(id);
        const QJsonArray reviews = m_store->listRecords(QStringLiteral("question_reviews"), id);
        m_wording->setPlainText(
            interfaceTextArgs("Exact Wording:\n%1\n\nOperational meaning:\n%2\n\nBasis:\n%3",
                              {textQuestionReviewWidget(question, "text"), textQuestionReviewWidget(question, "meaning"), textQuestionReviewWidget(question, "basis")}));
        // Only one note is shown, and stale dependencies come first: with dependencies_current
        // false and legacy_combined true, the stale text wins.
        const QString note =
            !state.value(QStringLiteral("dependencies_current")).toBool()
                ? interfaceText("STALE / BLOCKED dependencies — resolve and generate current drafts first.")
            : state.value(QStringLiteral("legacy_combined")).toBool()
                ? interfaceText("Historical combined review retained; it is NOT two separate decisions. Starting "
                                "separate review requires both explicit confirmations.")
                : interfaceText("Both latest separate decisions must be confirmed for the same wording and "
                                "dependencies.");
        m_status->setText(interfaceTextArgs(
            "Wording: %1 | Comprehension: %2 | Effective approval: %3\n%4\nEach new review clears preparation "
            "confirmations. Frozen/superseded questions cannot be changed.",
            {trInterfaceText(textQuestionReviewWidget(state, "wording")), trInterfaceText(textQuestionReviewWidget(state, "comprehension")),
             state.value(QStringLiteral("approved")).toBool() ? interfaceText("yes") : interfaceText("no"), note}));
        m_history->setPlainText(reviewHistoryText(reviews));
    } catch (const std::exception &failure) {
        // The exception may come after the wording was set, so it is cleared again. m_history
        // needs no clearing, as it was emptied above and is filled last.
        m_wording->clear();
        m_status->setText(interfaceTextArgs("Unverified — %1", {trInterfaceText(QString::fromUtf8(failure.what()))}));
    }
}

// On failure the note and decision stay in place for another try. On success the draft is cleared,
// the approval state and history are read back from the Store, and reviewChanged goes out last, so
// a listener that calls setExam finds no draft to lose. The reviewer name is read from the
// borrowed field at the moment of saving.
void QuestionReviewWidget::saveReview()
{
    try {
        m_store->reviewQuestion(m_questions->currentData().toString(), m_kind->currentData().toString(),
                                m_decision->currentData().toString(), m_reviewer->text(), m_note->toPlainText());
    } catch (const std::exception &failure) {
        m_status->setText(interfaceTextArgs("Not Saved — %1", {trInterfaceText(QString::fromUtf8(failure.what()))}));
        return;
    }
    resetDecision();
    showSelectedQuestion();
    emit reviewChanged();
}

}

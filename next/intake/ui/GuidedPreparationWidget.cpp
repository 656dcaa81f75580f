/*
 * Shows the saved preparation steps of one exam and records one operator decision at a time
 * through the Store. refresh reads the state into m_state, and the overview, the history text and
 * the dependency digest sent by saveDecision come from that copy. Choosing a step in the box or
 * clicking it in the overview ends in the same handler, which clears the decision inputs before
 * showing the step. The inputs are also cleared when the digest changes, so that a decision is
 * saved against the state it was written for.
 */
#include "next/intake/ui/GuidedPreparationWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/intake/GuidedPreparation.h"
#include "next/store/Store.h"
#include "evidence/ui/WrappedLabel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

// A missing key or a value that is not a string gives an empty string.
QString textOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

QString errorTextGuidedPreparationWidget(const std::exception &error)
{
    return trInterfaceText(QString::fromUtf8(error.what()));
}

}

// Builds the page disabled; setExam enables it once an exam is chosen.
GuidedPreparationWidget::GuidedPreparationWidget(Store *store, QLineEdit *attribution, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_attribution(attribution)
{
    setObjectName(QStringLiteral("guidedPreparationWorkspace"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(
        interfaceText("Guided Synthetic Preparation — perform/review each step, record an evidence reference and an "
                      "explicit decision. This is not a clinical protocol, consent certificate or live equipment "
                      "test. Stop remains in Guided Rehearsal."),
        this));

    m_overview = new QTreeWidget(this);
    m_overview->setObjectName(QStringLiteral("preparationOverview"));
    m_overview->setHeaderLabels({interfaceText("Step"), interfaceText("Current status"), interfaceText("Decision"),
                                 interfaceText("Operator"), interfaceText("Saved evidence versions")});
    // Four widths for five columns: the last one takes the remaining space.
    const int widths[] = {230, 240, 110, 180};
    for (int i = 0; i < 4; ++i)
        m_overview->setColumnWidth(i, widths[i]);
    m_overview->setRootIsDecorated(false);
    layout->addWidget(m_overview, 1);

    auto *form = new QFormLayout;
    m_step = new QComboBox(this);
    m_step->setObjectName(QStringLiteral("preparationStep"));
    // The step box is filled before its signal is connected. The first added item changes the
    // current index, and onStepChanged would then use input widgets that do not exist yet.
    for (const QString &code : preparationStepCodes())
        m_step->addItem(trInterfaceText(code), code);
    form->addRow(interfaceText("Preparation step"), m_step);
    m_instruction = wrappedLabel(QString(), this);
    m_instruction->setObjectName(QStringLiteral("preparationInstruction"));
    form->addRow(interfaceText("Instruction / boundary"), m_instruction);
    m_decision = new QComboBox(this);
    m_decision->setObjectName(QStringLiteral("preparationDecision"));
    // The placeholder at index 0 carries an empty code. clearDecisionInputs returns to it, so a
    // decision has to be picked anew instead of being carried over.
    m_decision->addItem(interfaceText("Select decision"), QString());
    // The English word serves both as the key of the translated label and as the code passed to
    // the Store.
    for (const char *decision : {"confirmed", "deferred", "blocked"})
        m_decision->addItem(interfaceText(decision), QString::fromLatin1(decision));
    form->addRow(interfaceText("Explicit decision"), m_decision);
    m_reference = new QLineEdit(this);
    m_reference->setObjectName(QStringLiteral("preparationReference"));
    m_reference->setMaxLength(1024);
    form->addRow(interfaceText("Evidence reference *"), m_reference);
    m_note = new QTextEdit(this);
    m_note->setObjectName(QStringLiteral("preparationNote"));
    m_note->setAcceptRichText(false);
    m_note->setMaximumHeight(90);
    form->addRow(interfaceText("Performed action, evidence and limitations *"), m_note);
    layout->addLayout(form);

    auto *save = new QPushButton(interfaceText("Save New preparation review evidence"), this);
    save->setObjectName(QStringLiteral("savePreparationReview"));
    auto *reload = new QPushButton(interfaceText("Refresh saved preparation evidence"), this);
    layout->addWidget(save);
    layout->addWidget(reload);
    m_status = wrappedLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("preparationReviewStatus"));
    layout->addWidget(m_status);
    m_history = new QPlainTextEdit(this);
    m_history->setObjectName(QStringLiteral("preparationHistory"));
    m_history->setReadOnly(true);
    layout->addWidget(m_history, 1);

    connect(m_step, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { onStepChanged(); });
    connect(m_overview, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { onStepSelected(item); });
    connect(save, &QPushButton::clicked, this, [this] { saveDecision(); });
    connect(reload, &QPushButton::clicked, this, [this] { refresh(); });

    // The signals were connected after the box was filled, so the instruction of the first step
    // has to be shown by hand.
    showSelectedStep();
    setEnabled(false);
}

// Another exam discards the held state and the inputs before reading. The same exam is merely
// refreshed, which keeps typed input as long as the digest is unchanged.
void GuidedPreparationWidget::setExam(const QString &examId)
{
    if (examId != m_examId) {
        m_examId = examId;
        m_state = QJsonObject();
        clearDecisionInputs();
        m_overview->clear();
        m_history->clear();
    }
    setEnabled(!m_examId.isEmpty());
    if (m_examId.isEmpty())
        m_status->setText(interfaceText("Select an exam. No preparation evidence is inferred."));
    else
        refresh();
}

// Reads the state again and rebuilds the overview and the history. With no exam it just empties
// both.
void GuidedPreparationWidget::refresh()
{
    m_overview->clear();
    m_history->clear();
    if (m_examId.isEmpty())
        return;
    // The new state is held apart from m_state until the digests have been compared. If both are
    // "a1", typed input survives the refresh; if the Store now gives "b2", the decision was
    // written against outdated evidence and is cleared.
    QJsonObject state;
    try {
        state = m_store->guidedPreparationState(m_examId);
    } catch (const std::exception &error) {
        // After a failed read nothing old may pass as current. Without a held digest the next
        // successful refresh clears the inputs too.
        m_state = QJsonObject();
        clearDecisionInputs();
        m_status->setText(interfaceTextArgs("Unverified — %1", {errorTextGuidedPreparationWidget(error)}));
        return;
    }
    // An empty held state has no digest, so it always differs.
    if (!m_state.contains(QStringLiteral("dependency_digest"))
        || state.value(QStringLiteral("dependency_digest")) != m_state.value(QStringLiteral("dependency_digest")))
        clearDecisionInputs();
    m_state = state;
    for (const QJsonValue &value : m_state.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject step = value.toObject();
        const QJsonObject current = step.value(QStringLiteral("current")).toObject();
        auto *item = new QTreeWidgetItem(m_overview);
        item->setText(0, trInterfaceText(textOf(step, "step")));
        item->setText(1, trInterfaceText(textOf(step, "status")));
        // A step without a current decision shows a blank cell, and the empty text is kept out of
        // the translation lookup.
        item->setText(2, textOf(current, "decision").isEmpty() ? QString() : trInterfaceText(textOf(current, "decision")));
        item->setText(3, textOf(current, "actor"));
        item->setText(4, QString::number(step.value(QStringLiteral("history")).toArray().size()));
        // Column 0 shows translated text, so the step code is stored beside it for onStepSelected.
        item->setData(0, Qt::UserRole, textOf(step, "step"));
    }
    // The history was emptied above and is filled again for the step selected in the box.
    showSelectedStep();
    // The 6 is part of the template and just the first number comes from the state: a value of 4
    // reads "4 / 6". An empty reason or notice leaves its line blank.
    m_status->setText(interfaceTextArgs(
        "%1 | Current confirmed steps: %2 / 6\n%3\n%4",
        {trInterfaceText(textOf(m_state, "mode")),
         QString::number(m_state.value(QStringLiteral("confirmed_current_steps")).toInt()),
         textOf(m_state, "reason").isEmpty() ? QString() : trInterfaceText(textOf(m_state, "reason")),
         textOf(m_state, "notice").isEmpty() ? QString() : trInterfaceText(textOf(m_state, "notice"))}));
}

// Sends the digest of the state on display along with the decision, so the Store receives what the
// operator was looking at. On failure the inputs stay for another attempt.
void GuidedPreparationWidget::saveDecision()
{
    try {
        m_store->savePreparationDecision(m_examId, m_step->currentData().toString(),
                                         m_decision->currentData().toString(), m_attribution->text(),
                                         m_reference->text(), m_note->toPlainText(),
                                         textOf(m_state, "dependency_digest"));
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Not Saved — %1", {errorTextGuidedPreparationWidget(error)}));
        return;
    }
    // Cleared explicitly, because refresh keeps the inputs if the digest did not change.
    clearDecisionInputs();
    refresh();
    // refresh writes its own status line, so the saved message has to follow it.
    m_status->setText(interfaceText("Preparation review saved with immutable history. Operator declaration only; "
                                    "other steps are not automatically confirmed."));
    emit preparationChanged();
}

// Works from m_state alone. A step not found there, as before the first refresh, shows its
// instruction and an empty history.
void GuidedPreparationWidget::showSelectedStep()
{
    const QString code = m_step->currentData().toString();
    m_instruction->setText(trInterfaceText(preparationStepGuidance(code)));
    m_history->clear();
    for (const QJsonValue &value : m_state.value(QStringLiteral("steps")).toArray()) {
        if (textOf(value.toObject(), "step") == code) {
            m_history->setPlainText(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented)));
            break;
        }
    }
}

void GuidedPreparationWidget::clearDecisionInputs()
{
    m_reference->clear();
    m_note->clear();
    m_decision->setCurrentIndex(0);
}

// Reference, note and decision describe one step; kept across a change they could be saved under
// another.
void GuidedPreparationWidget::onStepChanged()
{
    clearDecisionInputs();
    showSelectedStep();
}

// Moving the box to the clicked step triggers onStepChanged through its signal. Clicking the step
// that is already selected changes no index, so typed input stays.
void GuidedPreparationWidget::onStepSelected(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // An unknown code gives -1 and is ignored; setting that index would leave the box without a
    // step.
    const int index = m_step->findData(item->data(0, Qt::UserRole).toString(), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        m_step->setCurrentIndex(index);
}

}

/*
 * Builds a form page on which a user registers examiners, assigns them to the selected exam, binds
 * them to accounts and appends opinion drafts. Button clicks run an action that reads the widgets,
 * calls the Store and, after a write, refreshes the page from it. A refresh also notes the ids of
 * the newest assignment and draft, which later writes hand back to the Store. Failures arrive as
 * exceptions and end as text in the status label. The two acknowledgement boxes are unticked
 * whenever the text, attribution or analysis choice they vouch for changes.
 */
#include "next/handoff/ui/OfficeWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/handoff/ui/OfficeAskUser.h"
#include "next/handoff/ui/OfficeHistoryWidget.h"
#include "next/handoff/ui/OfficeReviewWidget.h"
#include "next/store/OfficeRecords.h"
#include "next/store/Store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

// Extra data slots on the entries of the analysis list. Qt::UserRole itself already holds the
// analysis id, because addItem() stores its second argument there, so these start one above it.
// Entry 0 sets neither slot, and reading them there gives an empty digest and false.
constexpr int digestRole = Qt::UserRole + 1;
constexpr int staleRole = Qt::UserRole + 2;

// Stops an action by throwing, before it reaches its Store write. The message stays in English
// here and is translated when guarded() shows it. Error has to derive from std::exception for that
// handler to catch it.
[[noreturn]] void refuse(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Plain text matters because the status label also shows stored reasons and drafts. With
    // QLabel's default format, a draft containing something like <b> could be rendered as markup
    // instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QTextEdit *editor(const char *objectName, QWidget *parent)
{
    auto *edit = new QTextEdit(parent);
    edit->setObjectName(QString::fromLatin1(objectName));
    // The drafts are stored through toPlainText(), so pasted formatting would be lost on saving.
    // Refusing it here keeps what is seen equal to what is stored.
    edit->setAcceptRichText(false);
    edit->setMaximumHeight(80);
    return edit;
}

// Puts a tree above its buttons on a new page. The tree and buttons may be created without a
// parent, since this hands them to the page, which then deletes them with itself.
QWidget *treeTab(QTreeWidget *tree, const QList<QPushButton *> &buttons, QWidget *parent)
{
    auto *tab = new QWidget(parent);
    auto *layout = new QVBoxLayout(tab);
    tree->setParent(tab);
    layout->addWidget(tree, 1);
    for (QPushButton *button : buttons) {
        button->setParent(tab);
        layout->addWidget(button);
    }
    return tab;
}

}

// Needs a non-null store, which is used at once and kept as a raw pointer, so it must outlive the
// page. The attribution field belongs to someone else and may be null, in which case writes carry
// an empty attribution. Its text is read at the moment of each write, not copied here.
OfficeWidget::OfficeWidget(Store *store, QLineEdit *attribution, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_attribution(attribution)
    , m_ownAskUser(std::make_unique<MessageBoxOfficeAskUser>())
    , m_askUser(m_ownAskUser.get())
{
    setObjectName(QStringLiteral("officeWorkspace"));
    // Child widgets inherit this direction unless they set their own, as the staff reference and
    // account fields do below to stay left to right in a right-to-left interface.
    setLayoutDirection(uiLayoutDirection());
    // Read once, here. A policy that appears in the Store later does not enable account binding on
    // a page that already exists.
    const bool policy = bool(m_store->officePolicy());
    m_policy = policy;

    auto *pageLayout = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("officeScrollArea"));
    scroll->setWidgetResizable(true);
    pageLayout->addWidget(scroll);
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(content);

    m_intro = wrapped(interfaceText(
                          "Office — development preview. Examiner profiles are NOT login accounts. Names and authorship "
                          "are operator-declared, not authenticated signatures. Opinion drafts are human-authored, not "
                          "machine conclusions or released professional reports. Existing legacy users are not imported "
                          "or name-matched. Office supports schemas 3, 4 and 5; declared peer review requires schema 4 "
                          "or 5. Authenticated Office writes require schema 5 and a verified COPY upgrade for older "
                          "databases. Existing databases are never upgraded automatically."),
                      content);
    layout->addWidget(m_intro);

    auto *form = new QFormLayout;
    m_examinerName = new QLineEdit(content);
    m_examinerName->setObjectName(QStringLiteral("officeExaminerName"));
    form->addRow(interfaceText("Examiner name"), m_examinerName);
    m_staffReference = new QLineEdit(content);
    m_staffReference->setObjectName(QStringLiteral("officeStaffReference"));
    m_staffReference->setLayoutDirection(Qt::LeftToRight);
    form->addRow(interfaceText("Unique staff reference"), m_staffReference);
    m_examiners = new QComboBox(content);
    m_examiners->setObjectName(QStringLiteral("officeExaminers"));
    form->addRow(interfaceText("Assign examiner to selected exam"), m_examiners);
    m_reason = new QLineEdit(content);
    m_reason->setObjectName(QStringLiteral("officeAssignmentReason"));
    form->addRow(interfaceText("Assignment reason"), m_reason);
    m_account = new QLineEdit(content);
    m_account->setObjectName(QStringLiteral("officeWorkflowAccountId"));
    m_account->setLayoutDirection(Qt::LeftToRight);
    m_account->setEnabled(policy);
    form->addRow(interfaceText("Workflow account ID or exact login (from Admin)"), m_account);
    m_summary = editor("officeOpinionSummary", content);
    form->addRow(interfaceText("Human opinion draft"), m_summary);
    m_basis = editor("officeOpinionBasis", content);
    form->addRow(interfaceText("Evidence basis / observations"), m_basis);
    m_limitations = editor("officeOpinionLimitations", content);
    form->addRow(interfaceText("Limitations / missing evidence"), m_limitations);
    m_analysis = new QComboBox(content);
    m_analysis->setObjectName(QStringLiteral("officeOpinionAnalysis"));
    // Entry 0 must stay the unbound choice with an empty id. resetAnalysisBinding() selects it by
    // index, and refreshAnalysisChoices() removes entries only down to this one.
    m_analysis->addItem(interfaceText("Unbound exam-level opinion (no selected-analysis claim)"), QString());
    form->addRow(interfaceText("Optional exact analysis binding"), m_analysis);
    layout->addLayout(form);

    auto *registerButton = new QPushButton(interfaceText("Register examiner profile"), content);
    layout->addWidget(registerButton);
    auto *assignButton = new QPushButton(interfaceText("Save new assignment"), content);
    layout->addWidget(assignButton);
    auto *toggleButton = new QPushButton(interfaceText("Deactivate / reactivate selected examiner"), content);
    toggleButton->setObjectName(QStringLiteral("officeToggleExaminer"));
    layout->addWidget(toggleButton);
    m_bind = new QPushButton(interfaceText("Bind selected examiner to Workflow account"), content);
    m_bind->setObjectName(QStringLiteral("officeBindAccount"));
    m_bind->setEnabled(policy);
    layout->addWidget(m_bind);
    m_analysisConfirmed =
        new QCheckBox(interfaceText("I bind this draft to the selected saved analysis and recording."), content);
    m_analysisConfirmed->setObjectName(QStringLiteral("officeOpinionAnalysisConfirmed"));
    // The page starts on the unbound entry, where there is nothing to confirm.
    // analysisChoiceChanged() enables the box once a current analysis is chosen.
    m_analysisConfirmed->setEnabled(false);
    layout->addWidget(m_analysisConfirmed);
    layout->addWidget(wrapped(interfaceText("Optional explicit association only. It does not prove that signals or media "
                                            "were reviewed, provide professional approval or authenticate a signature. "
                                            "Historical opinions remain unbound."),
                              content));
    auto *refreshAnalyses = new QPushButton(interfaceText("Refresh saved analysis choices (resets binding acknowledgement)"), content);
    refreshAnalyses->setObjectName(QStringLiteral("officeRefreshAnalysisChoices"));
    layout->addWidget(refreshAnalyses);
    m_authorConfirmed = new QCheckBox(
        interfaceText("I am recording the assigned examiner's own opinion (declared, not authenticated)"), content);
    m_authorConfirmed->setObjectName(QStringLiteral("officeAuthorConfirmed"));
    layout->addWidget(m_authorConfirmed);
    auto *saveOpinionButton = new QPushButton(interfaceText("Append new opinion draft version"), content);
    saveOpinionButton->setObjectName(QStringLiteral("officeSaveOpinion"));
    layout->addWidget(saveOpinionButton);
    m_status = wrapped(QString(), content);
    m_status->setObjectName(QStringLiteral("officeStatus"));
    layout->addWidget(m_status);

    m_tabs = new QTabWidget(content);
    m_history = new QTreeWidget;
    m_history->setObjectName(QStringLiteral("officeHistory"));
    m_history->setHeaderLabels({interfaceText("Kind / version"), interfaceText("Examiner"), interfaceText("Date (UTC)"),
                                interfaceText("Reason / draft")});
    m_history->setColumnWidth(0, 170);
    m_history->setColumnWidth(1, 210);
    m_history->setColumnWidth(2, 200);
    m_history->setRootIsDecorated(false);
    auto *amendButton = new QPushButton(interfaceText("Load latest draft for amendment"));
    amendButton->setObjectName(QStringLiteral("officeAmendOpinion"));
    auto *clearButton = new QPushButton(interfaceText("Clear editor / start a separate opinion draft"));
    clearButton->setObjectName(QStringLiteral("officeClearOpinion"));
    m_tabs->addTab(treeTab(m_history, {amendButton, clearButton}, m_tabs), interfaceText("Selected exam history"));
    m_review = new OfficeReviewWidget(m_store, m_attribution, m_tabs);
    m_tabs->addTab(m_review, interfaceText("Peer review (declared)"));
    m_inspector = new OfficeHistoryWidget(m_store, m_tabs);
    m_tabs->addTab(m_inspector, interfaceText("Full history (read-only)"));
    m_personHistory = new QTreeWidget;
    m_personHistory->setObjectName(QStringLiteral("officePersonHistory"));
    m_personHistory->setHeaderLabels({interfaceText("Case"), interfaceText("Exam"), interfaceText("Examiner"),
                                      interfaceText("State"), interfaceText("Draft versions")});
    m_personHistory->setColumnWidth(0, 230);
    m_personHistory->setColumnWidth(1, 250);
    m_personHistory->setColumnWidth(2, 210);
    m_personHistory->setRootIsDecorated(false);
    auto *openButton = new QPushButton(interfaceText("Open selected examination"));
    openButton->setObjectName(QStringLiteral("officeOpenExam"));
    m_tabs->addTab(treeTab(m_personHistory, {openButton}, m_tabs), interfaceText("Examinee examination history"));
    layout->addWidget(m_tabs, 1);
    // Controls that depend on nothing but the schema and the read-only state. m_bind also needs
    // the policy and m_analysisConfirmed a suitable selection, so applyReadOnly() sets those two
    // separately.
    m_writing = {m_examiners,   m_analysis,      registerButton, assignButton, toggleButton, refreshAnalyses,
                 m_authorConfirmed, saveOpinionButton, amendButton, clearButton,  openButton};

    connect(registerButton, &QPushButton::clicked, this, [this] { guarded([this] { registerExaminer(); }); });
    connect(assignButton, &QPushButton::clicked, this, [this] { guarded([this] { saveAssignment(); }); });
    connect(toggleButton, &QPushButton::clicked, this, [this] { guarded([this] { toggleExaminer(); }); });
    connect(m_bind, &QPushButton::clicked, this, [this] { guarded([this] { bindAccount(); }); });
    connect(refreshAnalyses, &QPushButton::clicked, this, [this] { guarded([this] { refresh(); }); });
    connect(saveOpinionButton, &QPushButton::clicked, this, [this] { guarded([this] { saveOpinion(); }); });
    connect(amendButton, &QPushButton::clicked, this, [this] { guarded([this] { loadForAmendment(); }); });
    connect(openButton, &QPushButton::clicked, this, [this] { guarded([this] { openSelectedExam(); }); });
    // Runs without guarded() because clearing the editor touches widgets alone and makes no Store
    // call that could throw.
    connect(clearButton, &QPushButton::clicked, this, [this] { clearOpinionEditor(); });
    // An acknowledgement covers the text as it stood when ticked, so an edit withdraws it. The
    // signal also fires when code fills or clears an editor, for example when a draft is loaded
    // for amendment.
    for (QTextEdit *edit : {m_summary, m_basis, m_limitations})
        connect(edit, &QTextEdit::textChanged, this, [this] { untickAcknowledgements(); });
    // The attribution is part of what gets recorded, so changing the name withdraws both
    // acknowledgements too. Using this page as the context object ends the connection when the
    // page is destroyed.
    if (m_attribution)
        connect(m_attribution, &QLineEdit::textChanged, this, [this] { untickAcknowledgements(); });
    // QOverload picks the int version, since in Qt 5 this signal also exists with a QString
    // argument.
    connect(m_analysis, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { analysisChoiceChanged(); });
    connect(m_history, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        // The current item becomes null when the tree is cleared during a refresh. Skipping that
        // case keeps the status text from being wiped.
        if (item)
            m_status->setText(item->data(0, Qt::UserRole).toString());
    });

    // Stays false when the query throws, so a database that cannot be read is treated like one
    // without the Office schema.
    bool office = false;
    try {
        office = m_store->hasOfficeSchema();
    } catch (const std::exception &error) {
        m_status->setText(trInterfaceText(QString::fromUtf8(error.what())));
    }
    m_hasOffice = office;
    if (!office) {
        // Each descendant is disabled by its own call, not just through its parent. That is why
        // the loop below can enable the intro's ancestors again without waking the other controls
        // inside them.
        for (QWidget *child : findChildren<QWidget *>())
            child->setEnabled(false);
        // The intro and the scroll area that holds it stay readable.
        for (QWidget *w = m_intro; w && w != this; w = w->parentWidget())
            w->setEnabled(true);
        m_intro->setText(interfaceText("Office requires a NEW schema-3 development database. This schema-2 database remains "
                                       "unchanged; no automatic migration or cross-database import is performed."));
    }
    try {
        // Runs even without the Office schema, because the review and history tabs still have to
        // be told that no exam is selected. An exception is caught here so that it cannot abort
        // construction of the page.
        refresh();
    } catch (const std::exception &error) {
        m_status->setText(trInterfaceText(QString::fromUtf8(error.what())));
    }
}

// Defined here and not in the header, because destroying the unique_ptr needs the complete
// OfficeAskUser type, which the header only forward-declares.
OfficeWidget::~OfficeWidget() = default;

void OfficeWidget::setAskUser(OfficeAskUser *askUser)
{
    // Null brings back the page's own message boxes, so m_askUser is never null. A replacement
    // must stay alive until it is replaced or the page is gone.
    m_askUser = askUser ? askUser : m_ownAskUser.get();
}

void OfficeWidget::setReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    applyReadOnly();
}

// Brings the controls in line with m_readOnly. Text fields are switched with setReadOnly() and not
// disabled, so their content can still be selected and scrolled.
void OfficeWidget::applyReadOnly()
{
    m_review->setReadOnly(m_readOnly);
    // Text fields keep their text readable; without the Office schema they stay disabled anyway.
    for (QLineEdit *edit : {m_examinerName, m_staffReference, m_reason, m_account})
        edit->setReadOnly(m_readOnly);
    for (QTextEdit *edit : {m_summary, m_basis, m_limitations})
        edit->setReadOnly(m_readOnly);
    // Without the schema the constructor has disabled the whole form. Going on would enable the
    // writing controls again as soon as read-only mode is switched off.
    if (!m_hasOffice)
        return;
    for (QWidget *writing : qAsConst(m_writing))
        writing->setEnabled(!m_readOnly);
    m_bind->setEnabled(m_policy && !m_readOnly);
    // Same condition as in analysisChoiceChanged(): writable, a non-empty id and not the stale
    // entry. Keep the two in step, or leaving read-only mode would give a different result from
    // choosing the entry again.
    m_analysisConfirmed->setEnabled(!m_readOnly && !m_analysis->currentData().toString().isEmpty()
                                    && !m_analysis->currentData(staleRole).toBool());
}

// Wrapper for button actions. Qt does not support exceptions leaving a slot, so they end here as a
// status message. As the actions clear their input fields only after the Store call has returned,
// a refused write leaves the typed text in place.
void OfficeWidget::guarded(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Not saved — %1", {trInterfaceText(QString::fromUtf8(error.what()))}));
    }
}

void OfficeWidget::untickAcknowledgements()
{
    m_analysisConfirmed->setChecked(false);
    m_authorConfirmed->setChecked(false);
}

// Runs on each change of selection and once after the list is rebuilt. A confirmation given for
// one analysis must not carry over to another, so both boxes are cleared before the user can save
// again.
void OfficeWidget::analysisChoiceChanged()
{
    m_analysisConfirmed->setChecked(false);
    m_analysisConfirmed->setEnabled(!m_readOnly && !m_analysis->currentData().toString().isEmpty()
                                    && !m_analysis->currentData(staleRole).toBool());
    m_authorConfirmed->setChecked(false);
}

// Goes back to the unbound entry. If entry 0 is already current, setCurrentIndex() emits no signal
// and analysisChoiceChanged() does not run, so the box is set explicitly here. For the same reason
// the callers untick m_authorConfirmed themselves. A stale entry stays in the list until the next
// refresh.
void OfficeWidget::resetAnalysisBinding()
{
    m_analysis->setCurrentIndex(0);
    m_analysisConfirmed->setChecked(false);
    m_analysisConfirmed->setEnabled(false);
}

bool OfficeWidget::editorsHoldText() const
{
    return !m_summary->toPlainText().isEmpty() || !m_basis->toPlainText().isEmpty()
           || !m_limitations->toPlainText().isEmpty();
}

// Reloads the page from the Store and lets exceptions through to the caller. Typed text is kept,
// but both acknowledgements are dropped. refreshExam() comes last, so its summary is the status
// text that remains.
void OfficeWidget::refresh()
{
    m_review->setExam(m_examId);
    m_inspector->setExam(m_examId);
    if (!m_store->hasOfficeSchema())
        return;
    refreshAnalysisChoices();
    m_authorConfirmed->setChecked(false);
    refreshExaminerChoices();
    refreshExam();
}

// Rebuilds the list while keeping the user's choice, but only if the very same record is still
// there. The digest covers the whole record, so an analysis whose content changed under the same
// id does not count as the same choice.
void OfficeWidget::refreshAnalysisChoices()
{
    // Must be read before the entries are removed, because removing the current one moves the
    // selection and its data is gone.
    const QString rememberedId = m_analysis->currentData().toString();
    const QString rememberedDigest = m_analysis->currentData(digestRole).toString();
    const bool rememberedStale = m_analysis->currentData(staleRole).toBool();
    m_analysisConfirmed->setChecked(false);
    {
        // Without the blocker, each removal or insertion that moves the selection would run
        // analysisChoiceChanged() on a half-built list. It is called once after the block instead.
        const QSignalBlocker blocker(m_analysis);
        while (m_analysis->count() > 1)
            m_analysis->removeItem(m_analysis->count() - 1);
        int listed = -1;
        if (!m_examId.isEmpty()) {
            for (const QJsonValue &value : m_store->listRecords(QStringLiteral("analyses"), m_examId)) {
                const QJsonObject analysis = value.toObject();
                const QString id = analysis.value(QStringLiteral("id")).toString();
                const QString digest = jsonDigest(analysis);
                const QJsonValue recordingId = analysis.value(QStringLiteral("recording_id"));
                // The id may be stored as a string or as a number. QJsonValue::toString() gives an
                // empty string for a number, so that case goes through QVariant: 12 becomes "12".
                const QString recording = recordingId.isString() ? recordingId.toString()
                                                                  : recordingId.toVariant().toString();
                m_analysis->addItem(recording + QStringLiteral(" | ") + id, id);
                m_analysis->setItemData(m_analysis->count() - 1, digest, digestRole);
                m_analysis->setItemData(m_analysis->count() - 1, false, staleRole);
                if (id == rememberedId && digest == rememberedDigest)
                    listed = m_analysis->count() - 1;
            }
        }
        // Keeps a lost choice visible instead of silently falling back to unbound. Suppose A was
        // chosen with digest d1 and the Store now holds A with d2: entry 1 is the current A,
        // listed stays -1, and entry 2 is added with A, d1 and the stale mark, and selected. The
        // mark survives further refreshes, even if d1 returns, until the user picks another entry.
        if (!rememberedId.isEmpty() && (rememberedStale || listed < 0)) {
            m_analysis->addItem(interfaceText("Previously selected analysis changed - choose explicitly"), rememberedId);
            m_analysis->setItemData(m_analysis->count() - 1, rememberedDigest, digestRole);
            m_analysis->setItemData(m_analysis->count() - 1, true, staleRole);
            m_analysis->setCurrentIndex(m_analysis->count() - 1);
        } else {
            m_analysis->setCurrentIndex(listed < 0 ? 0 : listed);
        }
    }
    analysisChoiceChanged();
}

// Refills the list and reselects the same examiner by examiner_id, so a changed name or state does
// not lose the selection. If that examiner is no longer listed, it falls back to the prompt entry,
// whose id is empty.
void OfficeWidget::refreshExaminerChoices()
{
    const QString remembered = m_examiners->currentData().toString();
    m_examiners->clear();
    m_examiners->addItem(interfaceText("Choose examiner"), QString());
    for (const QJsonValue &value : m_store->listOfficeExaminers(false)) {
        const QJsonObject profile = value.toObject();
        QString text = profile.value(QStringLiteral("name")).toString() + QStringLiteral(" [")
                       + profile.value(QStringLiteral("staff_reference")).toString() + QStringLiteral("]");
        if (profile.contains(QStringLiteral("workflow_account_binding"))) {
            const QJsonValue accountId = profile.value(QStringLiteral("workflow_account_binding"))
                                             .toObject()
                                             .value(QStringLiteral("account"))
                                             .toObject()
                                             .value(QStringLiteral("account_id"));
            text += interfaceTextArgs(" | Bound account %1", {accountId.toVariant().toString()});
        }
        // Anything but a real true counts as inactive, including a missing value. This agrees with
        // toggleExaminer(), where a missing value reads as false and is switched to true.
        if (profile.value(QStringLiteral("active")) != QJsonValue(true))
            text += interfaceText(" — inactive");
        m_examiners->addItem(text, profile.value(QStringLiteral("examiner_id")).toString());
    }
    const int index = m_examiners->findData(remembered);
    m_examiners->setCurrentIndex(index < 0 ? 0 : index);
}

// Fills both trees and records the newest assignment and draft. The lists from the Store are taken
// as oldest first: the last record is treated as the current one here and in saveOpinion().
void OfficeWidget::refreshExam()
{
    m_history->clear();
    // Cleared before the Store is asked. If a call below throws, the ids of the previous exam are
    // not left behind for a later write.
    m_latestAssignmentId.clear();
    m_latestDraftId.clear();
    if (m_examId.isEmpty()) {
        m_status->setText(interfaceText("Select an exam. Profiles may be registered without one."));
        return;
    }
    m_personHistory->clear();
    const QJsonObject state = m_store->officeExamState(m_examId);
    const QJsonArray assignments = state.value(QStringLiteral("assignments")).toArray();
    const QJsonArray opinions = state.value(QStringLiteral("opinions")).toArray();
    m_latestAssignmentId = lastRecordId(assignments);
    m_latestDraftId = lastRecordId(opinions);

    // The second tree follows the person and not the exam, so it can list examinations from other
    // cases as well.
    const QString personId = state.value(QStringLiteral("exam")).toObject().value(QStringLiteral("person_id")).toString();
    for (const QJsonValue &value : m_store->officePersonHistory(personId)) {
        const QJsonObject row = value.toObject();
        const QString examTitle = row.value(QStringLiteral("exam_title")).toString();
        const QString examId = row.value(QStringLiteral("exam_id")).toString();
        auto *item = new QTreeWidgetItem({row.value(QStringLiteral("case_title")).toString(),
                                          examTitle.isEmpty() ? examId : examTitle,
                                          row.value(QStringLiteral("examiner_name")).toString(),
                                          trInterfaceText(row.value(QStringLiteral("state")).toString()),
                                          QString::number(row.value(QStringLiteral("opinion_versions")).toInt())});
        // openSelectedExam() reads these two values: the case id from column 0 and the exam id
        // from column 1. The visible titles are not used for lookup.
        item->setData(0, Qt::UserRole, row.value(QStringLiteral("case_id")).toString());
        item->setData(1, Qt::UserRole, examId);
        item->setToolTip(1, examId);
        m_personHistory->addTopLevelItem(item);
    }

    for (const QJsonValue &value : assignments) {
        const QJsonObject assignment = value.toObject();
        const QString reason = assignment.value(QStringLiteral("reason")).toString();
        auto *item = new QTreeWidgetItem({interfaceText("Assignment"), assignment.value(QStringLiteral("examiner_name")).toString(),
                                          assignment.value(QStringLiteral("created_at")).toString(), reason});
        // Text for the status label when the row is selected. Column 1 gets no id, and by that
        // loadForAmendment() tells an assignment from an opinion.
        item->setData(0, Qt::UserRole, reason);
        m_history->addTopLevelItem(item);
    }
    for (const QJsonValue &value : opinions) {
        const QJsonObject draft = value.toObject();
        const QString summary = draft.value(QStringLiteral("summary")).toString();
        auto *item = new QTreeWidgetItem(
            {interfaceTextArgs("Opinion draft v%1", {QString::number(draft.value(QStringLiteral("version")).toInt())}),
             draft.value(QStringLiteral("examiner_name")).toString(), draft.value(QStringLiteral("created_at")).toString(),
             summary});
        // The row shows just the summary, while selecting it puts the full draft with basis and
        // limitations in the status label.
        item->setData(0, Qt::UserRole,
                      interfaceTextArgs("Development draft — not released\n%1\nBasis: %2\nLimitations: %3",
                                        {summary, draft.value(QStringLiteral("basis")).toString(),
                                         draft.value(QStringLiteral("limitations")).toString()}));
        item->setData(1, Qt::UserRole, draft.value(QStringLiteral("id")).toString());
        m_history->addTopLevelItem(item);
    }
    m_status->setText(interfaceTextArgs("Exact exam: %1 | %2 assignments | %3 opinion versions. History is append-only "
                                        "through this API; not a tamper-proof signature.",
                                        {m_examId, QString::number(assignments.size()), QString::number(opinions.size())}));
}

// Reads the profile from the Store again, so the caller gets the record id as it is now and not as
// it was when the list was filled. The loop does not stop at the first match, so the last record
// with this examiner_id wins. Returns an empty object if nothing is chosen or found; callers must
// test for that.
QJsonObject OfficeWidget::chosenExaminerLatest()
{
    const QString examinerId = m_examiners->currentData().toString();
    QJsonObject found;
    if (examinerId.isEmpty())
        return found;
    for (const QJsonValue &value : m_store->listOfficeExaminers(false)) {
        if (value.toObject().value(QStringLiteral("examiner_id")).toString() == examinerId)
            found = value.toObject();
    }
    return found;
}

void OfficeWidget::registerExaminer()
{
    // The last argument is empty for a new profile, whereas toggleExaminer() passes the id of the
    // record it starts from. Name and reference are sent as typed, without a check here.
    m_store->saveOfficeExaminerProfile(QJsonObject{{QStringLiteral("name"), m_examinerName->text()},
                                                   {QStringLiteral("staff_reference"), m_staffReference->text()},
                                                   {QStringLiteral("active"), true}},
                                       m_attribution ? m_attribution->text() : QString(), QString());
    m_examinerName->clear();
    m_staffReference->clear();
    refresh();
}

void OfficeWidget::saveAssignment()
{
    // m_latestAssignmentId dates from the last refresh, so the Store receives the assignment this
    // page was showing when the user decided on a new one.
    m_store->assignOfficeExaminer(m_examId, m_examiners->currentData().toString(), m_reason->text(),
                                  m_attribution ? m_attribution->text() : QString(), m_latestAssignmentId);
    m_reason->clear();
    refresh();
}

void OfficeWidget::toggleExaminer()
{
    const QJsonObject latest = chosenExaminerLatest();
    if (latest.isEmpty())
        refuse("Select an examiner profile first");
    // Starts from the complete stored record and changes a single field, so the name, the
    // reference and the other values go back unchanged.
    QJsonObject input = latest;
    input.insert(QStringLiteral("active"), !latest.value(QStringLiteral("active")).toBool());
    m_store->saveOfficeExaminerProfile(input, m_attribution ? m_attribution->text() : QString(),
                                       latest.value(QStringLiteral("id")).toString());
    refresh();
}

void OfficeWidget::bindAccount()
{
    const QJsonObject latest = chosenExaminerLatest();
    if (latest.isEmpty())
        refuse("Select an examiner profile first");
    const QString accountText = m_account->text().trimmed();
    // Resolved before the question is asked, so the user confirms the account that was found, with
    // its id and display name, and not merely the text typed.
    const QJsonObject target = m_store->resolveBindingTarget(accountText);
    const QJsonValue accountId = target.value(QStringLiteral("account_id"));
    const QString question = interfaceTextArgs(
        "Bind profile %1 [%2] to Workflow account %3 (%4)?\nNames are not matched automatically. This binding is "
        "immutable through this API and is not a digital signature.",
        {latest.value(QStringLiteral("name")).toString(), latest.value(QStringLiteral("staff_reference")).toString(),
         accountId.toVariant().toString(), target.value(QStringLiteral("display_name")).toString()});
    // Declining ends the action before the write and leaves the typed account in the field.
    if (!m_askUser->confirmWarning(this, interfaceText("Confirm explicit account binding"), question))
        return;
    m_store->bindExaminerAccount(latest.value(QStringLiteral("examiner_id")).toString(), accountText,
                                 m_attribution ? m_attribution->text() : QString(),
                                 latest.value(QStringLiteral("id")).toString());
    m_account->clear();
    refresh();
}

void OfficeWidget::saveOpinion()
{
    // The stale entry still carries an analysis id and would otherwise be sent like a normal
    // choice. The user has to pick a current analysis or the unbound entry first.
    if (m_analysis->currentData(staleRole).toBool())
        refuse("Previously selected analysis changed or disappeared; explicitly choose an analysis or an unbound opinion "
               "before saving");
    // The author is taken from the newest assignment as stored now, not from the examiner list,
    // whose selection may be a different person.
    const QJsonObject state = m_store->officeExamState(m_examId);
    const QJsonArray assignments = state.value(QStringLiteral("assignments")).toArray();
    if (assignments.isEmpty())
        refuse("Assign an examiner first");
    // The digest is the one noted when the list was filled, so the request names the exact
    // analysis version on offer to the user. For an unbound opinion, id and digest are empty and
    // the binding confirmation is false. An unticked box is not refused here; its false value is
    // sent along.
    const QJsonObject request{
        {QStringLiteral("summary"), m_summary->toPlainText()},
        {QStringLiteral("basis"), m_basis->toPlainText()},
        {QStringLiteral("limitations"), m_limitations->toPlainText()},
        {QStringLiteral("author_examiner_id"), assignments.last().toObject().value(QStringLiteral("examiner_id"))},
        {QStringLiteral("author_confirmed"), m_authorConfirmed->isChecked()},
        {QStringLiteral("amends_opinion_id"), m_amendmentSource},
        {QStringLiteral("analysis_id"), m_analysis->currentData().toString()},
        {QStringLiteral("expected_analysis_digest"), m_analysis->currentData(digestRole).toString()},
        {QStringLiteral("analysis_binding_confirmed"), m_analysisConfirmed->isChecked()},
    };
    // The amended draft and the newest draft are separate values. With v1 and v2 in the history, a
    // separate new opinion sends an empty amends_opinion_id but still passes the id of v2 as the
    // last argument.
    m_store->appendOfficeOpinion(m_examId, m_latestAssignmentId, request,
                                 m_attribution ? m_attribution->text() : QString(), m_latestDraftId);
    m_summary->clear();
    m_basis->clear();
    m_limitations->clear();
    // Forgotten after the save, or the next unrelated text would be recorded as an amendment of
    // the same draft.
    m_amendmentSource.clear();
    m_authorConfirmed->setChecked(false);
    // Must come before refresh(), which carries the current analysis choice over. Resetting first
    // makes the next draft start unbound.
    resetAnalysisBinding();
    refresh();
}

// Copies the newest draft into the editors and remembers its id for saveOpinion(). All checks come
// before the first change, so a refusal leaves the editors as they were.
void OfficeWidget::loadForAmendment()
{
    if (editorsHoldText())
        refuse("Save or explicitly clear the current editor before loading a draft");
    QTreeWidgetItem *item = m_history->currentItem();
    const QString draftId = item ? item->data(1, Qt::UserRole).toString() : QString();
    if (draftId.isEmpty())
        refuse("Select an opinion draft, not an assignment");
    if (draftId != m_latestDraftId || m_latestAssignmentId.isEmpty())
        refuse("Only the latest draft can be amended");
    const QJsonObject draft = m_store->loadRecord(QStringLiteral("office_opinions"), draftId);
    const QJsonObject assignment = m_store->loadRecord(QStringLiteral("office_assignments"), m_latestAssignmentId);
    // saveOpinion() records the currently assigned examiner as author. If v1 was written by one
    // examiner and the exam has since been assigned to another, amending it would put the second
    // person's name on the first one's text.
    if (draft.value(QStringLiteral("examiner_id")) != assignment.value(QStringLiteral("examiner_id")))
        refuse("Another examiner's opinion remains historical; write a separate new opinion");
    m_summary->setPlainText(draft.value(QStringLiteral("summary")).toString());
    m_basis->setPlainText(draft.value(QStringLiteral("basis")).toString());
    m_limitations->setPlainText(draft.value(QStringLiteral("limitations")).toString());
    // Stays set while the user edits, until the draft is saved, the editor is cleared or another
    // exam is selected.
    m_amendmentSource = draftId;
    resetAnalysisBinding();
    m_authorConfirmed->setChecked(false);
    m_status->setText(interfaceTextArgs("Amending draft %1. Saving appends a NEW version; the original is retained. "
                                        "Binding is reset to unbound. Select evidence and confirm it again if needed; "
                                        "confirm authorship again.",
                                        {draftId}));
}

// Only announces the choice through the signal; m_examId does not change here. Text in the editors
// blocks it, because setExam() discards them when the exam changes.
void OfficeWidget::openSelectedExam()
{
    if (editorsHoldText())
        refuse("Save or explicitly clear the current opinion editor before switching examinations");
    QTreeWidgetItem *item = m_personHistory->currentItem();
    if (!item)
        refuse("Select an examination first");
    emit openExam(item->data(0, Qt::UserRole).toString(), item->data(1, Qt::UserRole).toString());
}

// Ends an amendment as well as emptying the text: with m_amendmentSource cleared, whatever is
// typed next is saved as a separate opinion.
void OfficeWidget::clearOpinionEditor()
{
    m_summary->clear();
    m_basis->clear();
    m_limitations->clear();
    m_amendmentSource.clear();
    resetAnalysisBinding();
    m_authorConfirmed->setChecked(false);
    m_status->setText(interfaceText("Editor cleared explicitly. Saved opinion history is unchanged."));
}

// Switches the page to another exam, where an empty id means none. Opinion text and assignment
// reason are discarded without asking, so a caller that wants to protect them must check
// hasUnsavedEditorText() first. Examiner name, staff reference and account are kept, since they do
// not belong to an exam.
void OfficeWidget::setExam(const QString &examId)
{
    if (examId == m_examId)
        return;
    m_examId = examId;
    m_summary->clear();
    m_basis->clear();
    m_limitations->clear();
    m_amendmentSource.clear();
    m_reason->clear();
    // Done before refresh(), otherwise the analysis of the previous exam would be missing from the
    // new list and come back as a stale entry.
    resetAnalysisBinding();
    // Needed here because refreshExam() returns before clearing this tree when no exam is
    // selected, and the former person's examinations would stay on display.
    m_personHistory->clear();
    m_authorConfirmed->setChecked(false);
    try {
        refresh();
    } catch (const std::exception &error) {
        m_status->setText(trInterfaceText(QString::fromUtf8(error.what())));
    }
}

// Counts a chosen analysis as unsaved work too, the stale entry included, because it also carries
// an id. The acknowledgement boxes alone do not count.
bool OfficeWidget::hasUnsavedEditorText() const
{
    if (!m_analysis->currentData().toString().isEmpty() || !m_account->text().isEmpty()
        || !m_examinerName->text().isEmpty() || !m_staffReference->text().isEmpty() || !m_reason->text().isEmpty()
        || editorsHoldText())
        return true;
    // The notes editor belongs to the review tab and is found by its object name. If that name
    // changes there without changing here, the lookup gives null and the notes no longer count as
    // unsaved.
    const auto *notes = m_review->findChild<QTextEdit *>(QStringLiteral("officeReviewNotes"));
    return notes && !notes->toPlainText().isEmpty();
}

// Empties everything hasUnsavedEditorText() looks at, so that check returns false afterwards. A
// field added to one of the two belongs in the other as well. Nothing is written to the Store, and
// the selected exam stays.
void OfficeWidget::clearEditors()
{
    m_account->clear();
    m_examinerName->clear();
    m_staffReference->clear();
    m_reason->clear();
    m_summary->clear();
    m_basis->clear();
    m_limitations->clear();
    m_amendmentSource.clear();
    resetAnalysisBinding();
    m_authorConfirmed->setChecked(false);
    if (auto *notes = m_review->findChild<QTextEdit *>(QStringLiteral("officeReviewNotes")))
        notes->clear();
    if (auto *confirmed = m_review->findChild<QCheckBox *>(QStringLiteral("officeReviewerConfirmed")))
        confirmed->setChecked(false);
}

}

/*
 * Builds the case dossier page, where sourced entries are written, revised and listed for one case
 * and optionally one examinee. setCaseAndExaminee sets the context, and refresh fills the source
 * choice and the entry list from the Store. The form holds the draft; m_revisionTarget decides
 * whether saving makes a new entry or a revision of the one it names. Changing the scope drops
 * that target and rebuilds the sources, so beginRevision has to fill the form in a fixed order.
 * Exceptions from loading or saving end as text in the status line.
 */
#include "next/intake/ui/CaseDossierWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/intake/DossierForm.h"
#include "next/store/Store.h"
#include "evidence/ui/WrappedLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

// The message is also the lookup text for the translation, so rewording an Error changes what
// trInterfaceText is asked for.
QString errorText(const std::exception &error)
{
    return trInterfaceText(QString::fromUtf8(error.what()));
}

// Shows each code translated and keeps the code itself as item data. The page reads currentData,
// so what is saved does not depend on the interface language. The order matters as well: clearForm
// goes back to index 0.
QComboBox *codeChoice(const char *name, const QStringList &codes, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    for (const QString &code : codes)
        combo->addItem(trInterfaceText(code), code);
    return combo;
}

QLineEdit *boundedLine(const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // QLineEdit applies this limit to text set from code too, not just to typing.
    edit->setMaxLength(8000);
    return edit;
}

// A code the combo does not have leaves the current choice as it is: findData then gives -1, and
// setting that index would empty the selection.
void chooseData(QComboBox *combo, const QString &code)
{
    const int index = combo->findData(code);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// Gives an empty string for a missing member or one that is not a string, so an incomplete entry
// can still be displayed.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

}

// Builds the form side and the history side, then connects the signals. store and attribution are
// kept as plain pointers and used later, at refresh and save, so both must outlive that use.
CaseDossierWidget::CaseDossierWidget(Store *store, QLineEdit *attribution, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_attribution(attribution)
{
    setObjectName(QStringLiteral("caseDossierWorkspace"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(
        interfaceText("Synthetic Case Dossier — one sourced claim per entry. Allegations are not findings. Shared "
                      "context and this examinee's private context only. A contradiction is a recorded relationship, "
                      "not automatically resolved. Nothing here is automatically inserted into question wording."),
        this));
    m_context = wrappedLabel(QString(), this);
    layout->addWidget(m_context);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter, 1);

    auto *formSide = new QWidget(splitter);
    auto *formLayout = new QVBoxLayout(formSide);
    auto *form = new QFormLayout;
    m_kind = codeChoice("dossierKind",
                        {QStringLiteral("event"), QStringLiteral("allegation"), QStringLiteral("exculpatory"),
                         QStringLiteral("alternative_explanation"), QStringLiteral("contradiction"),
                         QStringLiteral("context")},
                        formSide);
    form->addRow(interfaceText("Kind *"), m_kind);
    m_claimStatus = codeChoice("dossierStatus",
                               {QStringLiteral("reported"), QStringLiteral("corroborated"), QStringLiteral("disputed"),
                                QStringLiteral("refuted"), QStringLiteral("unknown")},
                               formSide);
    form->addRow(interfaceText("Claim status (operator-declared) *"), m_claimStatus);
    // case_shared comes first and is therefore the scope of a cleared form; participant_private
    // has to be chosen.
    m_scope = codeChoice("dossierScope", {QStringLiteral("case_shared"), QStringLiteral("participant_private")},
                         formSide);
    form->addRow(interfaceText("Disclosure scope *"), m_scope);
    m_source = new QComboBox(formSide);
    m_source->setObjectName(QStringLiteral("dossierSource"));
    m_source->setMinimumContentsLength(18);
    form->addRow(interfaceText("Existing source in this scope *"), m_source);
    m_precision = codeChoice("dossierPrecision",
                             {QStringLiteral("unknown"), QStringLiteral("exact_declared"),
                              QStringLiteral("approximate"), QStringLiteral("range_declared")},
                             formSide);
    form->addRow(interfaceText("Event-time precision *"), m_precision);
    m_eventTime = boundedLine("dossierEventTime", formSide);
    form->addRow(interfaceText("Declared event time / range"), m_eventTime);
    m_reportedTime = boundedLine("dossierReportedTime", formSide);
    form->addRow(interfaceText("When reported (separate, optional)"), m_reportedTime);
    m_location = boundedLine("dossierLocation", formSide);
    form->addRow(interfaceText("Location (optional)"), m_location);
    m_related = boundedLine("dossierRelated", formSide);
    form->addRow(interfaceText("Related entry IDs (comma-separated)"), m_related);
    m_reason = boundedLine("dossierReason", formSide);
    form->addRow(interfaceText("Revision reason (when revising)"), m_reason);
    formLayout->addLayout(form);
    m_text = new QPlainTextEdit(formSide);
    m_text->setObjectName(QStringLiteral("dossierText"));
    m_text->setPlaceholderText(
        interfaceText("One neutral claim; retain uncertainty and alternatives. Maximum 8000 characters."));
    formLayout->addWidget(m_text, 1);
    m_confirmed = new QCheckBox(interfaceText("I confirm the synthetic source, subject and disclosure scope"), formSide);
    m_confirmed->setObjectName(QStringLiteral("dossierConfirmed"));
    formLayout->addWidget(m_confirmed);
    auto *save = new QPushButton(interfaceText("Save New sourced entry / revision"), formSide);
    save->setObjectName(QStringLiteral("saveDossierEntry"));
    formLayout->addWidget(save);
    auto *clear = new QPushButton(interfaceText("Clear / start a new entry"), formSide);
    formLayout->addWidget(clear);

    auto *listSide = new QWidget(splitter);
    auto *listLayout = new QVBoxLayout(listSide);
    m_entries = new QTreeWidget(listSide);
    m_entries->setObjectName(QStringLiteral("dossierEntries"));
    m_entries->setRootIsDecorated(false);
    m_entries->setHeaderLabels({interfaceText("Revision"), interfaceText("Kind"), interfaceText("Claim status"),
                                interfaceText("Event time"), interfaceText("Source / claim")});
    m_entries->setColumnWidth(0, 65);
    m_entries->setColumnWidth(1, 140);
    m_entries->setColumnWidth(2, 85);
    m_entries->setColumnWidth(3, 100);
    m_entries->header()->setStretchLastSection(true);
    listLayout->addWidget(m_entries, 1);
    m_detail = new QPlainTextEdit(listSide);
    m_detail->setObjectName(QStringLiteral("dossierDetail"));
    m_detail->setReadOnly(true);
    listLayout->addWidget(m_detail, 1);
    auto *revise = new QPushButton(interfaceText("Revise selected Current entry (retain original)"), listSide);
    revise->setObjectName(QStringLiteral("reviseDossierEntry"));
    listLayout->addWidget(revise);
    auto *refreshButton = new QPushButton(interfaceText("Refresh scoped history / sources"), listSide);
    listLayout->addWidget(refreshButton);
    splitter->setSizes({530, 630});

    m_status = wrappedLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("dossierStatusLine"));
    layout->addWidget(m_status);

    // Connected once all widgets exist: filling m_scope above already changes its index, and
    // onScopeChanged uses m_confirmed and m_status, which are created later.
    connect(m_scope, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { onScopeChanged(); });
    connect(m_entries, &QTreeWidget::itemSelectionChanged, this, [this] { showEntryDetail(); });
    connect(save, &QPushButton::clicked, this, [this] { saveEntry(); });
    connect(clear, &QPushButton::clicked, this, [this] { clearForm(); });
    connect(revise, &QPushButton::clicked, this, [this] { beginRevision(); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refreshShowingFailure(); });

    // The page stays disabled until setCaseAndExaminee gets a non-empty case id.
    setEnabled(false);
}

// Calling this again with the same pair keeps the draft and just reloads the lists. Another case
// or examinee discards the draft, since its source and revision target belong to the former
// context.
void CaseDossierWidget::setCaseAndExaminee(const QString &caseId, const QString &examineeId)
{
    if (caseId != m_caseId || examineeId != m_examineeId) {
        // Both ids are set before clearForm, which may reset the scope and so reload the sources;
        // that reload must see the new ids.
        m_caseId = caseId;
        m_examineeId = examineeId;
        clearForm();
    }
    setEnabled(!m_caseId.isEmpty());
    m_context->setText(interfaceTextArgs(
        "Case %1 | Selected examinee %2",
        {m_caseId, m_examineeId.isEmpty() ? interfaceText("none — shared context only") : m_examineeId}));
    // Also needed for an empty case id, where it empties the list and leaves the placeholder as
    // the one source choice.
    refreshShowingFailure();
}

// Wraps refresh for callers that do not catch, such as the refresh button's handler; an exception
// must not pass through Qt's event loop. False means that loading failed and the reason is in the
// status line.
bool CaseDossierWidget::refreshShowingFailure()
{
    try {
        refresh();
        return true;
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Unverified — %1", {errorText(error)}));
        return false;
    }
}

void CaseDossierWidget::refresh()
{
    // Emptied before the Store is read, so a failed load leaves a blank list and not the rows of
    // the former context.
    m_entries->clear();
    m_detail->clear();
    reloadSources();
    if (m_caseId.isEmpty())
        return;
    // The examinee id brings in that person's private entries, and the last argument asks for
    // superseded revisions too, which the rows below mark as historical.
    const QJsonObject projection = m_store->caseDossierProjection(m_caseId, m_examineeId, true);
    for (const QJsonValue &value : projection.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject entry = value.toObject();
        auto *item = new QTreeWidgetItem(m_entries);
        item->setText(0, entry.value(QStringLiteral("historical_superseded")).toBool() ? interfaceText("historical")
                                                                                        : interfaceText("current"));
        item->setText(1, trInterfaceText(text(entry, "kind")));
        item->setText(2, trInterfaceText(text(entry, "status")));
        // The precision decides, not the time: an entry with precision unknown shows unknown even
        // if event_time holds text.
        item->setText(3, text(entry, "time_precision") == QLatin1String("unknown") ? interfaceText("unknown")
                                                                                   : text(entry, "event_time"));
        item->setText(4, text(entry, "source_reference") + QStringLiteral(" — ") + text(entry, "text").left(100));
        // The whole entry is kept on column 0. showEntryDetail and beginRevision read it back from
        // there and do not ask the Store again.
        item->setData(0, Qt::UserRole, entry);
    }
    m_status->setText(interfaceText("Shared and selected-examinee entries, including immutable history. Insertion "
                                    "order; unknown time is not inferred. Select a row for full provenance."));
}

// Rebuilds the source choice for the present case, scope and examinee and tries to keep the chosen
// source. If the Store throws, the placeholder alone is left.
void CaseDossierWidget::reloadSources()
{
    // Must be read before clear() drops the items.
    const QString remembered = m_source->currentData().toString();
    // Keeps the index changes of clearing and refilling from being signalled until the function
    // returns.
    const QSignalBlocker blocker(m_source);
    m_source->clear();
    m_source->addItem(interfaceText("Select an existing scoped source"), QString());
    if (!m_caseId.isEmpty()) {
        const bool privateScope = m_scope->currentData().toString() == QLatin1String("participant_private");
        for (const QJsonValue &value : m_store->listRecords(QStringLiteral("sources"), m_caseId)) {
            const QJsonObject source = value.toObject();
            const QString subject = text(source, "subject_id");
            // A source without a subject_id is offered in both scopes. One with a subject_id needs
            // the private scope and the same examinee: with E1 selected, the private scope offers
            // E1's sources but not E2's, and case_shared offers neither.
            if (!subject.isEmpty() && !(privateScope && !m_examineeId.isEmpty() && subject == m_examineeId))
                continue;
            // The label shows the first eight characters of the id; the item data holds the full
            // id, which saveEntry uses.
            m_source->addItem(text(source, "reference") + QStringLiteral(" [") + text(source, "id").left(8)
                                  + QStringLiteral("]"),
                              text(source, "id"));
        }
    }
    // If the remembered source is no longer offered, findData gives -1 and the choice falls back
    // to the placeholder, whose id is empty. This happens, for example, when an examinee's own
    // source was chosen and the scope goes back to case_shared.
    const int index = remembered.isEmpty() ? 0 : m_source->findData(remembered);
    m_source->setCurrentIndex(index < 0 ? 0 : index);
}

// Runs when the user changes the scope, and also when clearForm or beginRevision moves it to
// another index. Setting the index it already has sends no signal.
void CaseDossierWidget::onScopeChanged()
{
    // Without its target the draft would be saved as a new entry. The reason goes too because it
    // explained the revision; the other typed fields stay.
    if (!m_revisionTarget.isEmpty()) {
        m_status->setText(interfaceText("Scope changed: revision target cleared; original is preserved."));
        m_revisionTarget.clear();
        m_reason->clear();
    }
    // The confirmation covers the disclosure scope, so it does not carry over to another one.
    m_confirmed->setChecked(false);
    try {
        reloadSources();
    } catch (const std::exception &error) {
        // Reported as a refresh failure is; the form keeps its fields.
        m_status->setText(interfaceTextArgs("Unverified — %1", {errorText(error)}));
    }
}

// The target is cleared first: resetting m_scope at the end can run onScopeChanged, which would
// otherwise report a dropped revision. The status line is emptied before that as well, so a
// failure to reload the sources stays visible.
void CaseDossierWidget::clearForm()
{
    m_revisionTarget.clear();
    for (QLineEdit *edit : {m_eventTime, m_reportedTime, m_location, m_related, m_reason})
        edit->clear();
    m_text->clear();
    m_status->clear();
    m_confirmed->setChecked(false);
    // Index 0 stands for event, reported, unknown precision and case_shared, the first codes given
    // in the constructor.
    m_kind->setCurrentIndex(0);
    m_claimStatus->setCurrentIndex(0);
    m_precision->setCurrentIndex(0);
    m_scope->setCurrentIndex(0);
}

void CaseDossierWidget::showEntryDetail()
{
    m_detail->clear();
    const QTreeWidgetItem *item = m_entries->currentItem();
    // An item can be current without being selected, for instance after a Ctrl-click on the
    // selected row, and then the detail stays empty.
    if (!item || !item->isSelected())
        return;
    const QJsonObject entry = item->data(0, Qt::UserRole).toJsonObject();
    const QString eventTime = text(entry, "event_time");
    // The last block prints the stored entry as indented JSON, so members without a heading of
    // their own can be read there.
    m_detail->setPlainText(interfaceTextArgs(
        "Claim (operator-declared, not a finding)\n%1\n\nSOURCE\n%2\n\nSTATUS / Scope\n%3 / %4\n\nEVENT Time / "
        "Precision\n%5 / %6\n\nREPORTED Time (separate declaration)\n%7\n\nFULL Stored Provenance\n%8",
        {text(entry, "text"), text(entry, "source_reference"), trInterfaceText(text(entry, "status")),
         trInterfaceText(text(entry, "scope")), eventTime.isEmpty() ? interfaceText("unknown") : eventTime,
         trInterfaceText(text(entry, "time_precision")), text(entry, "reported_time"),
         QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Indented))}));
}

// Loads the current row's entry into the form as a draft that is to supersede it; nothing is
// stored until saveEntry. The steps after clearForm depend on their order: scope before source,
// and the target after the scope.
void CaseDossierWidget::beginRevision()
{
    const QTreeWidgetItem *item = m_entries->currentItem();
    // Thrown and caught in one place, so these refusals are translated and shown in the same way
    // as messages from the Store.
    try {
        if (!item)
            throw Error(QStringLiteral("Select an entry first"));
        if (item->data(0, Qt::UserRole).toJsonObject().value(QStringLiteral("historical_superseded")).toBool())
            throw Error(QStringLiteral("Historical entry is read-only; select the current revision"));
    } catch (const std::exception &error) {
        m_status->setText(errorText(error));
        return;
    }
    const QJsonObject entry = item->data(0, Qt::UserRole).toJsonObject();
    clearForm();
    chooseData(m_kind, text(entry, "kind"));
    chooseData(m_claimStatus, text(entry, "status"));
    // Must come before the source: a change of scope rebuilds the source list, and an examinee's
    // own source is not in it while the scope is case_shared.
    chooseData(m_scope, text(entry, "scope"));
    chooseData(m_source, text(entry, "source_id"));
    chooseData(m_precision, text(entry, "time_precision"));
    m_eventTime->setText(text(entry, "event_time"));
    m_reportedTime->setText(text(entry, "reported_time"));
    m_location->setText(text(entry, "location"));
    m_text->setPlainText(text(entry, "text"));
    QStringList related;
    for (const QJsonValue &id : entry.value(QStringLiteral("related_ids")).toArray())
        related.append(id.toString());
    m_related->setText(related.join(QLatin1Char(',')));
    // Set after the scope, because onScopeChanged would clear a target that is already there and
    // report it as dropped.
    m_revisionTarget = text(entry, "id");
    m_confirmed->setChecked(false);
    m_status->setText(interfaceTextArgs(
        "Revising %1. Enter a reason and confirm scope. Original remains immutable.", {m_revisionTarget}));
}

// Copies the form as it stands and checks nothing itself. If dossierEntryFromForm or the Store
// throws, the fields, the target and the confirmation are kept, so the user can correct the draft
// and save again.
void CaseDossierWidget::saveEntry()
{
    QString id;
    try {
        DossierForm form;
        form.kind = m_kind->currentData().toString();
        form.status = m_claimStatus->currentData().toString();
        form.scope = m_scope->currentData().toString();
        form.sourceId = m_source->currentData().toString();
        form.timePrecision = m_precision->currentData().toString();
        form.eventTime = m_eventTime->text();
        form.reportedTime = m_reportedTime->text();
        form.location = m_location->text();
        form.related = m_related->text();
        form.revisionReason = m_reason->text();
        form.text = m_text->toPlainText();
        // Empty for a new entry, otherwise the id of the entry being revised.
        form.supersedes = m_revisionTarget;
        form.examineeId = m_examineeId;
        form.confirmed = m_confirmed->isChecked();
        // The attribution is read at this moment, so the text in that line at the time of the
        // click is what counts.
        id = m_store->saveCaseDossierEntry(m_caseId, dossierEntryFromForm(form), m_attribution->text());
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Not Saved — %1", {errorText(error)}));
        return;
    }
    // Also drops the revision target, so the next save starts a new entry.
    clearForm();
    refreshShowingFailure();
    // clearForm empties the status line and the refresh writes its own message, so this one has to
    // come after both.
    m_status->setText(interfaceTextArgs(
        "Saved entry %1. Affected drafts require renewed review; frozen snapshots remain unchanged.", {id}));
    // Reached only when the Store call returned without throwing, so listeners hear nothing of a
    // failed save.
    emit dossierChanged();
}

}

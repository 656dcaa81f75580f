/*
 * Edits the private intake of one case and examinee and saves it through the Store as a new
 * version. setCaseAndExaminee picks the pair and fills the version list, loadCurrentForRevision
 * copies the latest version into the editor and remembers its id as the base, and saveIntake sends
 * the editor contents together with that base. The last state read from the Store stays in
 * m_state, which feeds both the version list and the read-only detail. Choosing a new pair leaves
 * the base empty, so an existing intake is loaded before it is revised.
 */
#include "next/intake/ui/ExamineeIntakeWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/intake/ExamineeIntake.h"
#include "next/intake/IntakeForm.h"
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
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

// The exception text is read as UTF-8 and then used as the key for the translation lookup.
QString errorTextExamineeIntakeWidget(const std::exception &error)
{
    return trInterfaceText(QString::fromUtf8(error.what()));
}

// Kept in English here and translated when setCaseAndExaminee shows it.
const char pairLoadedText[] = "Load the Current version before revising an existing intake. Prior versions remain "
                              "read-only; private fields are not exported into question templates.";

}

// Builds the page disabled, with the default facts in the table; setCaseAndExaminee enables it
// once both ids are known.
ExamineeIntakeWidget::ExamineeIntakeWidget(Store *store, QLineEdit *attribution, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_attribution(attribution)
{
    setObjectName(QStringLiteral("examineeIntakeWorkspace"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(
        interfaceText("Private Examinee Intake — synthetic data only. Record only necessary relevant facts, with a "
                      "source and collection purpose. All fields may remain not asked/unknown/declined. Refusal is "
                      "not a credibility signal. No diagnosis, personality/hiring score or automatic question "
                      "generation."),
        this));
    m_context = wrappedLabel(QString(), this);
    layout->addWidget(m_context);

    auto *form = new QFormLayout;
    m_reference = new QLineEdit(this);
    m_reference->setObjectName(QStringLiteral("intakeReference"));
    m_reference->setMaxLength(1024);
    form->addRow(interfaceText("Intake source / interview reference *"), m_reference);
    m_revisionReason = new QLineEdit(this);
    m_revisionReason->setObjectName(QStringLiteral("intakeRevisionReason"));
    m_revisionReason->setMaxLength(2048);
    form->addRow(interfaceText("Revision reason (required after first version)"), m_revisionReason);
    layout->addLayout(form);

    auto *load = new QPushButton(interfaceText("Load Current intake for revision (discard unsaved edits)"), this);
    load->setObjectName(QStringLiteral("loadExamineeIntake"));
    layout->addWidget(load);

    m_fields = new QTableWidget(0, 5, this);
    m_fields->setObjectName(QStringLiteral("examineeIntakeFields"));
    m_fields->setHorizontalHeaderLabels({interfaceText("Stable field"), interfaceText("Information state"),
                                         interfaceText("Reported value (otherwise empty)"),
                                         interfaceText("Source / page / statement"),
                                         interfaceText("Necessary collection purpose")});
    m_fields->setColumnWidth(0, 240);
    m_fields->setColumnWidth(1, 150);
    m_fields->setColumnWidth(2, 250);
    m_fields->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_fields, 2);

    m_confirmed = new QCheckBox(
        interfaceText("I reviewed necessity, exact examinee/case and private handling of these synthetic entries"), this);
    m_confirmed->setObjectName(QStringLiteral("intakeConfirmed"));
    layout->addWidget(m_confirmed);
    auto *save = new QPushButton(interfaceText("Save New private intake version"), this);
    save->setObjectName(QStringLiteral("saveExamineeIntake"));
    layout->addWidget(save);

    m_versions = new QComboBox(this);
    m_versions->setObjectName(QStringLiteral("intakeVersions"));
    layout->addWidget(m_versions);
    auto *view = new QPushButton(interfaceText("View selected saved version (Read Only)"), this);
    view->setObjectName(QStringLiteral("viewExamineeIntakeVersion"));
    layout->addWidget(view);
    m_detail = new QPlainTextEdit(this);
    m_detail->setObjectName(QStringLiteral("intakeVersionDetail"));
    m_detail->setReadOnly(true);
    layout->addWidget(m_detail, 1);
    m_status = wrappedLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("intakeStatus"));
    layout->addWidget(m_status);

    // The three buttons and the version list call the page's own methods. Those that read or write
    // the Store catch its exceptions themselves, because an exception must not escape into the Qt
    // event loop.
    connect(load, &QPushButton::clicked, this, [this] { loadCurrentForRevision(); });
    connect(save, &QPushButton::clicked, this, [this] { saveIntake(); });
    connect(view, &QPushButton::clicked, this, [this] { showSelectedVersion(); });
    connect(m_versions, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { showSelectedVersion(); });

    fillFieldTable(defaultIntakeFields());
    setEnabled(false);
}

// Rebuilds the table with one row per code from intakeFieldCodes, in that order, whatever order
// the JSON object has. A code missing from the object gives an empty fact, so its three text cells
// come out blank.
void ExamineeIntakeWidget::fillFieldTable(const QJsonObject &fields)
{
    const QStringList codes = intakeFieldCodes();
    // Going through zero rows discards the old items and state boxes before new ones are created.
    m_fields->setRowCount(0);
    m_fields->setRowCount(codes.size());
    for (int row = 0; row < codes.size(); ++row) {
        const QString &code = codes.at(row);
        const QJsonObject fact = fields.value(code).toObject();
        auto *name = new QTableWidgetItem(trInterfaceText(code));
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        // The visible name is translated, so the stable code travels in UserRole; saveIntake reads
        // it from there and does not depend on the interface language.
        name->setData(Qt::UserRole, code);
        m_fields->setItem(row, 0, name);
        auto *state = new QComboBox(m_fields);
        // This inner code is an information state and hides the field code of the outer loop.
        for (const QString &code : intakeInformationStates())
            state->addItem(trInterfaceText(code), code);
        // findData returns -1 for a state that is not in the list, which leaves the box without a
        // selection; saveIntake then sends an empty state.
        state->setCurrentIndex(state->findData(fact.value(QStringLiteral("state")).toString()));
        m_fields->setCellWidget(row, 1, state);
        m_fields->setItem(row, 2, new QTableWidgetItem(fact.value(QStringLiteral("value")).toString()));
        m_fields->setItem(row, 3, new QTableWidgetItem(fact.value(QStringLiteral("source_reference")).toString()));
        m_fields->setItem(row, 4, new QTableWidgetItem(fact.value(QStringLiteral("purpose")).toString()));
    }
}

// Works in two stages with separate error handling. If the save itself fails, the editor and the
// base stay as they were and the operator can correct and retry. If only the following read fails,
// the version exists already, so the page reports it as unverified and still emits intakeChanged.
void ExamineeIntakeWidget::saveIntake()
{
    try {
        QVector<IntakeFormRow> rows;
        for (int row = 0; row < m_fields->rowCount(); ++row) {
            auto *state = qobject_cast<QComboBox *>(m_fields->cellWidget(row, 1));
            // A table cell may have no item, which counts as empty text.
            auto text = [&](int column) { return m_fields->item(row, column) ? m_fields->item(row, column)->text() : QString(); };
            rows.append(IntakeFormRow{m_fields->item(row, 0)->data(Qt::UserRole).toString(),
                                      state ? state->currentData().toString() : QString(), text(2), text(3), text(4)});
        }
        const QJsonObject payload{{QStringLiteral("contract"), QStringLiteral("examinee-intake-1")},
                                  {QStringLiteral("reference"), m_reference->text()},
                                  {QStringLiteral("revision_reason"), m_revisionReason->text()},
                                  {QStringLiteral("fields"), intakeFieldsFromRows(rows)},
                                  {QStringLiteral("use_confirmed"), m_confirmed->isChecked()}};
        // The returned id becomes the new base, so a second save in a row revises the version just
        // written. If the Store throws, the assignment does not happen and a retry names the same
        // base.
        m_baseVersionId = m_store->saveExamineeIntake(m_caseId, m_personId, payload, m_attribution->text(),
                                                      m_baseVersionId);
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Not Saved — %1", {errorTextExamineeIntakeWidget(error)}));
        return;
    }
    // Confirmation and reason belong to one version and must be given again for the next. The
    // facts and the reference stay for further editing.
    m_confirmed->setChecked(false);
    m_revisionReason->clear();
    try {
        reloadVersions();
    } catch (const std::exception &error) {
        // The version is saved; only the list could not be read back.
        m_status->setText(interfaceTextArgs("Unverified — %1", {errorTextExamineeIntakeWidget(error)}));
        emit intakeChanged();
        return;
    }
    m_status->setText(interfaceText("Private version saved. Preparation for this examinee must be reviewed again. "
                                    "Core identity and question bindings were Not automatically changed."));
    emit intakeChanged();
}

// Replaces unsaved edits with the latest version. The read comes first, so a failure leaves the
// editor and the base untouched.
void ExamineeIntakeWidget::loadCurrentForRevision()
{
    try {
        reloadVersions();
    } catch (const std::exception &error) {
        m_status->setText(errorTextExamineeIntakeWidget(error));
        return;
    }
    const QJsonObject latest = m_state.value(QStringLiteral("latest")).toObject();
    // Without a saved version, latest is an empty object: the base becomes an empty string and the
    // default facts are shown.
    m_baseVersionId = latest.value(QStringLiteral("id")).toString();
    fillFieldTable(latest.isEmpty() ? defaultIntakeFields() : latest.value(QStringLiteral("fields")).toObject());
    m_reference->setText(latest.value(QStringLiteral("reference")).toString());
    m_revisionReason->clear();
    m_confirmed->setChecked(false);
    m_status->setText(interfaceText("Current version loaded. Amend explicit facts/states; record a revision reason "
                                    "and confirm before saving."));
}

// Reads the state of the pair again and rebuilds the version list; the editor and the base are
// left alone. Store errors pass to the caller, and since m_state is assigned only after a
// successful read, the old list and state then still match.
void ExamineeIntakeWidget::reloadVersions()
{
    if (m_caseId.isEmpty() || m_personId.isEmpty())
        return;
    m_state = m_store->examineeIntakeState(m_caseId, m_personId);
    {
        // Clearing the box and adding the first item both change the current index; unblocked,
        // each would run showSelectedVersion during the rebuild.
        const QSignalBlocker blocker(m_versions);
        m_versions->clear();
        for (const QJsonValue &value : m_state.value(QStringLiteral("versions")).toArray()) {
            const QJsonObject version = value.toObject();
            // Version 3 is listed as "v3 — " followed by its entry time, with the id as item data.
            m_versions->addItem(QStringLiteral("v") + QString::number(version.value(QStringLiteral("version")).toInt())
                                    + QStringLiteral(" — ") + version.value(QStringLiteral("entered_at")).toString(),
                                version.value(QStringLiteral("id")).toString());
        }
    }
    // The first entry is now current but not displayed. Choosing it again changes no index, so the
    // view button is the way to open it.
    m_detail->clear();
}

// Looks the selected id up in m_state and shows that version as indented JSON, without asking the
// Store.
void ExamineeIntakeWidget::showSelectedVersion()
{
    m_detail->clear();
    const QString id = m_versions->currentData().toString();
    for (const QJsonValue &value : m_state.value(QStringLiteral("versions")).toArray()) {
        // An empty list yields an empty id, which must not match a version that lacks one.
        if (!id.isEmpty() && value.toObject().value(QStringLiteral("id")).toString() == id) {
            m_detail->setPlainText(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented)));
            return;
        }
    }
}

// Drops what belonged to the previous pair. Clearing the base matters most: otherwise a save for
// the new examinee would name a version of the old one.
void ExamineeIntakeWidget::resetEditor()
{
    m_baseVersionId.clear();
    m_reference->clear();
    m_revisionReason->clear();
    m_detail->clear();
    m_confirmed->setChecked(false);
    {
        const QSignalBlocker blocker(m_versions);
        m_versions->clear();
    }
    m_state = QJsonObject();
    fillFieldTable(defaultIntakeFields());
}

// Calling this again with the same pair keeps unsaved edits and the base, and just refreshes the
// version list. A change of either id resets the editor before the new versions are read.
void ExamineeIntakeWidget::setCaseAndExaminee(const QString &caseId, const QString &personId)
{
    if (caseId != m_caseId || personId != m_personId) {
        m_caseId = caseId;
        m_personId = personId;
        resetEditor();
    }
    setEnabled(!m_caseId.isEmpty() && !m_personId.isEmpty());
    m_context->setText(interfaceTextArgs("Case %1 | Examinee %2 — private case-scoped intake, not verified master "
                                         "identity",
                                         {m_caseId, m_personId}));
    try {
        reloadVersions();
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Unverified — %1", {errorTextExamineeIntakeWidget(error)}));
        return;
    }
    m_status->setText(interfaceText(pairLoadedText));
}

}

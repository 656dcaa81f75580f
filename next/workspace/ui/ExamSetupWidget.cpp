/*
 * Builds a form page that collects an exam setup declaration and creates an exam from it for the
 * examinee and case currently selected elsewhere in the workspace. The page remembers the last
 * pair of ids it saw, and a different pair empties the form, so declarations typed for one
 * examinee or case do not carry over to another. Creating runs in a fixed order: re-read the
 * selectors, refuse if this form has already created an exam, gather the field texts, build the
 * setup object, store it, then announce the new id. Failures caught on the way are shown in the
 * result label, and the typed text stays in place.
 */
#include "next/workspace/ui/ExamSetupWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"
#include "next/workspace/ExamSetup.h"
#include "evidence/ui/WrappedLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace KestrilonNext {

namespace {

// Upper limit in characters for each text field; QLineEdit cuts off longer typed or pasted text.
constexpr int maximumSetupText = 4000;

}

ExamSetupWidget::ExamSetupWidget(Store *store, QComboBox *examineeSelector, QComboBox *caseSelector,
                                 QLineEdit *attribution, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_examineeSelector(examineeSelector)
    , m_caseSelector(caseSelector)
    , m_attribution(attribution)
{
    setObjectName(QStringLiteral("examSetupWorkspace"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    auto *warning = wrappedLabel(
        trInterface("SYNTHETIC DEVELOPMENT ONLY. Purpose and country are operator declarations, not legal clearance or a "
                    "validated methodology. No employment suitability, credibility or hiring recommendation. Consent "
                    "procedure references do not prove consent was obtained."),
        this);
    warning->setObjectName(QStringLiteral("examSetupWarning"));
    layout->addWidget(warning);

    m_context = wrappedLabel(QString(), this);
    m_context->setObjectName(QStringLiteral("examSetupContext"));
    layout->addWidget(m_context);

    m_purpose = new QComboBox(this);
    m_purpose->setObjectName(QStringLiteral("setupPurpose"));
    // The item data, not the translated label, is what createExam submits, so these codes must
    // stay the same in every language. This first entry carries an empty code to mean that nothing
    // is chosen, and clearForm relies on it being at index 0.
    m_purpose->addItem(trInterface("Select purpose"), QString());
    m_purpose->addItem(trInterface("Specific event / case"), QStringLiteral("specific_event"));
    m_purpose->addItem(trInterface("Employment screening"), QStringLiteral("employment_screening"));
    m_purpose->addItem(trInterface("Other \u2014 explicit scope required"), QStringLiteral("other"));

    // The key list decides which editors exist, and createExam submits all of them. Every key
    // named below must be in that list, because value() returns a null pointer for a missing one.
    // A key added to the list also needs a form row below, or its editor is left outside the
    // layout.
    for (const QString &key : examSetupTextFieldKeys()) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("setup_") + key);
        edit->setMaxLength(maximumSetupText);
        m_fields.insert(key, edit);
    }
    // Two Latin letters read the same in every language.
    m_fields.value(QStringLiteral("country_code"))->setLayoutDirection(Qt::LeftToRight);

    auto *form = new QFormLayout;
    form->addRow(trInterface("Purpose *"), m_purpose);
    form->addRow(trInterface("Country code (operator-declared) *"), m_fields.value(QStringLiteral("country_code")));
    form->addRow(trInterface("State / region"), m_fields.value(QStringLiteral("region")));
    form->addRow(trInterface("Examinee language *"), m_fields.value(QStringLiteral("examinee_language")));
    form->addRow(trInterface("Commission / request reference *"), m_fields.value(QStringLiteral("commission_reference")));
    form->addRow(trInterface("Inquiry scope and exclusions *"), m_fields.value(QStringLiteral("scope")));
    form->addRow(trInterface("Consent procedure reference *"),
                 m_fields.value(QStringLiteral("consent_procedure_reference")));
    form->addRow(trInterface("Recording / retention procedure reference *"),
                 m_fields.value(QStringLiteral("recording_procedure_reference")));
    form->addRow(trInterface("Accommodations / limitations (if applicable)"),
                 m_fields.value(QStringLiteral("accommodations")));
    form->addRow(trInterface("Intended recipients / disclosure scope *"),
                 m_fields.value(QStringLiteral("intended_recipients")));
    layout->addLayout(form);

    m_confirmation = new QCheckBox(
        trInterface("I reviewed these synthetic planning declarations; this is not consent or legal approval"), this);
    m_confirmation->setObjectName(QStringLiteral("setupConfirmed"));
    layout->addWidget(m_confirmation);

    auto *save = new QPushButton(trInterface("Create new development exam with this setup"), this);
    save->setObjectName(QStringLiteral("saveExamSetup"));
    layout->addWidget(save);
    auto *clear = new QPushButton(trInterface("Clear form / start another setup"), this);
    clear->setObjectName(QStringLiteral("clearExamSetup"));
    layout->addWidget(clear);

    m_result = wrappedLabel(QString(), this);
    m_result->setObjectName(QStringLiteral("examSetupResult"));
    layout->addWidget(m_result);
    layout->addStretch();

    connect(save, &QPushButton::clicked, this, [this] { createExam(); });
    connect(clear, &QPushButton::clicked, this, [this] { clearForm(); });
    // Must come last: if something is already selected, this call reaches clearForm, which uses
    // the fields, purpose, confirmation and result widgets built above.
    refreshContext();
}

void ExamSetupWidget::refreshContext()
{
    // A missing selector or one with no current item gives an empty id, which compares equal to
    // the initial empty members.
    const QString personId = m_examineeSelector ? m_examineeSelector->currentData().toString() : QString();
    const QString caseId = m_caseSelector ? m_caseSelector->currentData().toString() : QString();
    // Ids are compared rather than labels. Going from person A, case 1 to person A, case 2 clears
    // the form; re-reading the same pair keeps what was typed.
    if (personId != m_personId || caseId != m_caseId) {
        m_personId = personId;
        m_caseId = caseId;
        clearForm();
    }
    // Set on every call, since a selector's label can change while its id stays the same.
    m_context->setText(interfaceTextArgs("New exam for: %1 | %2",
                                         {m_examineeSelector ? m_examineeSelector->currentText() : QString(),
                                          m_caseSelector ? m_caseSelector->currentText() : QString()}));
}

void ExamSetupWidget::createExam()
{
    // A slot: nothing may escape it.
    try {
        // Catches a selection change the page has not yet seen. The form is then emptied before
        // its values are read, and the ids passed to the store match the selectors.
        refreshContext();
        if (m_created)
            throw Error(QStringLiteral("This form already created an exam. Clear it explicitly before creating another."));
        QMap<QString, QString> texts;
        for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it)
            texts.insert(it.key(), it.value()->text());
        const QJsonObject setup = examSetupFromForm(m_purpose->currentData().toString(),
                                                    m_attribution ? m_attribution->text() : QString(),
                                                    m_confirmation->isChecked(), texts);
        const QString examId = m_store->createExam(m_caseId, m_personId, developmentExamObject(setup));
        // Set as soon as the store returns, before the signal, so an exception from a directly
        // connected receiver cannot leave the form ready to create a second exam.
        m_created = true;
        m_confirmation->setChecked(false);
        m_result->setText(interfaceTextArgs(
            "Immutable setup saved with exam %1. Corrections require a new exam; previous evidence is preserved.",
            {examId}));
        emit created(examId);
    } catch (const std::exception &error) {
        m_result->setText(trInterfaceText(QString::fromUtf8(error.what())));
    }
}

void ExamSetupWidget::clearForm()
{
    for (QLineEdit *edit : qAsConst(m_fields))
        edit->clear();
    m_purpose->setCurrentIndex(0);
    m_confirmation->setChecked(false);
    // Allows createExam to run again; besides the Clear button, a changed examinee or case also
    // gets here through refreshContext.
    m_created = false;
    m_result->clear();
}

}

/*
 * Builds the layout, button row and code lists that record editors are put together from. A
 * builder installs the dialog's layout and returns an empty form, which the caller then fills with
 * rows. The combo helpers treat the item data as the value and the item text as display only, so
 * filling, selecting and reading back all work on codes whatever the interface language.
 */
#include "workflow/incident/ui/IntakeDialogFrame.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/service/WorkflowService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QDialogButtonBox *okCancel(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}

QFormLayout *buildScrollingEditorForm(QDialog *dialog)
{
    dialog->setLayoutDirection(uiLayoutDirection());
    auto *content = new QWidget;
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    auto *form = new QFormLayout;
    box->addLayout(form);
    // The stretch takes the spare height, so a short form stays at the top of the scroll area.
    box->addStretch(1);
    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    // Without this the content would keep its own size instead of following the dialog's width.
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of the content, which was created without a parent.
    scroll->setWidget(content);
    // A widget holds one layout, so a dialog can go through only one builder, once.
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(scroll, 1);
    layout->addWidget(okCancel(dialog));
    return form;
}

QFormLayout *buildPlainEditorForm(QDialog *dialog)
{
    dialog->setLayoutDirection(uiLayoutDirection());
    auto *layout = new QVBoxLayout(dialog);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    layout->addWidget(okCancel(dialog));
    return form;
}

void addCheckBoxRow(QFormLayout *form, QCheckBox *box)
{
    form->addRow(QString(), box);
}

QPlainTextEdit *makePlainTextField(QDialog *dialog)
{
    return new QPlainTextEdit(dialog);
}

void fillFixedCodes(QComboBox *combo, const QStringList &codes)
{
    combo->clear();
    for (const QString &code : codes)
        combo->addItem(code.isEmpty() ? QString() : trInterfaceText(code), code);
}

void selectFixedCode(QComboBox *combo, const QString &code)
{
    // With codes "a" and "b", asking for "b" selects index 1; asking for "c" appends it and
    // selects index 2. The comparison is case-sensitive and the first match wins.
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i).toString() == code) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    combo->addItem(code, code);
    combo->setCurrentIndex(combo->count() - 1);
}

QString currentCode(const QComboBox *combo)
{
    return combo->currentIndex() < 0 ? QString() : combo->currentData().toString();
}

void fillVocabularyCombo(WorkflowService *service, QComboBox *combo, const char *category)
{
    // With a null service the list stays empty and the combo is still populated from it.
    QVector<LookupValue> values;
    // A list that could not be read whole is not offered in part.
    if (service && !service->listLookupCategory(QString::fromLatin1(category), true, values).ok)
        values.clear();
    populateLookupCombo(combo, values, QString(), false, QString());
}

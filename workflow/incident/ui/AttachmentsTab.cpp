/*
 * Lists the attachment references of the shown incident and offers a form for a new one.
 * setWorkspace keeps a copy of the snapshot and refills the table and the exam choice; adding,
 * removing and opening all work from that copy. Changes go through the service, and the tab does
 * not update its own list: it emits attachmentsChanged, and the table changes at the next
 * setWorkspace. The form's state sits in `input`, whose markShown must follow whenever the present
 * fields are to count as saved or empty.
 */
#include "workflow/incident/ui/AttachmentsTab.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/incident/AttachmentRules.h"
#include "workflow/incident/ui/IntakeTable.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Kept untranslated; each message box passes it through trInterface when it opens.
const char *const kTitle = "Attachments";

} // namespace

AttachmentsTab::AttachmentsTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      service(service),
      ask(MessageBoxAskUser::orDefault(ask)),
      examSelector(new QComboBox(this)),
      fileName(new QLineEdit(this)),
      path(new QLineEdit(this)),
      kind(new QComboBox(this)),
      note(new QPlainTextEdit(this))
{
    setLayoutDirection(uiLayoutDirection());
    // The column order here must match the cell indices 0 to 4 in setWorkspace, and the file
    // column must stay first because selectedAttachment reads the id from it.
    table = makeIntakeTable(this, {trInterface("File"), trInterface("Type"), trInterface("Exam"),
                                   trInterface("Path"), trInterface("Note")});
    table->setObjectName(QStringLiteral("attachmentTable"));
    examSelector->setObjectName(QStringLiteral("attachmentExam"));
    fileName->setObjectName(QStringLiteral("attachmentFileName"));
    path->setObjectName(QStringLiteral("attachmentPath"));
    // A path reads left to right even when the interface runs right to left.
    path->setLayoutDirection(Qt::LeftToRight);
    kind->setObjectName(QStringLiteral("attachmentType"));
    // The user sees the translated label, while the item data carries the code that addAttachment
    // stores.
    for (const AttachmentKind &k : attachmentKinds())
        kind->addItem(trInterface(k.label), QString::fromLatin1(k.code));
    kind->setCurrentIndex(0);
    note->setObjectName(QStringLiteral("attachmentNote"));
    // A few lines of note; the table keeps the spare height.
    note->setMaximumHeight(note->fontMetrics().lineSpacing() * 4 + 2 * note->frameWidth()
                           + 2 * int(note->document()->documentMargin()));

    auto *browseButton = new QPushButton(trInterface("Browse"), this);
    auto *add = new QPushButton(trInterface("Add Attachment"), this);
    auto *remove = new QPushButton(trInterface("Remove Attachment"), this);
    auto *open = new QPushButton(trInterface("Open Attachment"), this);

    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(examSelector);
    fileRow->addWidget(fileName, 1);
    fileRow->addWidget(browseButton);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(path, 1);
    pathRow->addWidget(kind);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addWidget(open);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table, 1);
    layout->addLayout(fileRow);
    layout->addLayout(pathRow);
    layout->addWidget(note);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &AttachmentsTab::onAddAttachment);
    connect(remove, &QPushButton::clicked, this, &AttachmentsTab::onRemoveAttachment);
    connect(open, &QPushButton::clicked, this, &AttachmentsTab::onOpenAttachment);
    connect(browseButton, &QPushButton::clicked, this, &AttachmentsTab::browse);

    // Set last, when the fields exist and the type list is filled. These are the five fields that
    // addAttachment reads and discardUnsavedInput resets; a new field has to be added in all three
    // places.
    input = FormInput{examSelector, fileName, path, kind, note};
}

AttachmentsTab::~AttachmentsTab() = default;

void AttachmentsTab::setWorkspace(const IncidentWorkspaceSnapshot &snapshot)
{
    // The copy is needed after this call: addAttachment takes the incident id from it, and
    // selectedAttachment finds its record in it.
    workspace = snapshot;

    examSelector->clear();
    // The item data is the exam id to store, with 0 for the case itself. The list is rebuilt at
    // each refill because the exams may differ, so an earlier choice is dropped.
    examSelector->addItem(trInterface("Case-level"), 0);
    for (const ExamRecord &exam : workspace.exams)
        examSelector->addItem(interfaceTextArgs("Exam %1", {QString::number(exam.exam_id)}), exam.exam_id);
    examSelector->setCurrentIndex(0);
    // The empty form as the first refill leaves it is what counts as nothing typed; later
    // refills keep the typed fields, so they keep that comparison too.
    if (!inputShown) {
        input.markShown();
        inputShown = true;
    }

    const QVector<IncidentAttachmentRecord> &attachments = workspace.attachments;
    table->setRowCount(attachments.size());
    for (int row = 0; row < attachments.size(); ++row) {
        const IncidentAttachmentRecord &a = attachments.at(row);
        // The id goes with the first cell so that the row can be traced back to its record.
        setIntakeCell(table, row, 0, a.file_name, a.attachment_id);
        setIntakeCell(table, row, 1, attachmentKindLabel(a.attachment_type));
        setIntakeCell(table, row, 2, attachmentExamText(a.exam_id));
        setIntakeCell(table, row, 3, a.storage_reference);
        setIntakeCell(table, row, 4, a.note);
    }
    table->resizeColumnsToContents();
}

// Finds the record behind the current row and copies it to `attachment`; on false the argument is
// left as it was.
bool AttachmentsTab::selectedAttachment(IncidentAttachmentRecord &attachment) const
{
    const int row = table->currentRow();
    // The current row is -1 when nothing is current, so the table is not asked for a cell then.
    const QTableWidgetItem *fileCell = row >= 0 ? table->item(row, 0) : nullptr;
    if (!fileCell)
        return false;
    const int id = fileCell->data(Qt::UserRole).toInt();
    // The search goes by id, not by row number, so the result does not rely on the table and the
    // list having the same order.
    for (const IncidentAttachmentRecord &a : workspace.attachments) {
        if (a.attachment_id == id) {
            attachment = a;
            return true;
        }
    }
    return false;
}

void AttachmentsTab::browse()
{
    QString chosen;
    // A cancelled chooser or an empty choice leaves the typed path and name untouched.
    if (!ask.chooseOpenFileOver(this, trInterface("Select Attachment"), QString(), QString(), chosen)
        || chosen.isEmpty())
        return;
    path->setText(chosen);
    // The last part of the path is offered as the name: "/cases/7/scan.pdf" gives "scan.pdf". It
    // replaces a name typed earlier, but can still be edited.
    fileName->setText(QFileInfo(chosen).fileName());
}

// The button has no use for the result; saveUnsavedInput calls addAttachment directly because it
// must know whether the add succeeded.
void AttachmentsTab::onAddAttachment()
{
    addAttachment();
}

// Builds a record from the form and gives it to the service, which decides whether it is accepted.
// After a refusal the message is shown, the fields stay as typed and still count as unsaved, and
// false is returned.
bool AttachmentsTab::addAttachment()
{
    IncidentAttachmentRecord attachment;
    attachment.incident_id = workspace.incident.incident_id;
    // Before the first setWorkspace the exam list is empty; the missing data then converts to 0,
    // the value used for the case.
    attachment.exam_id = examSelector->currentData().toInt();
    // Name and path lose surrounding blanks, while the note is stored exactly as typed.
    attachment.file_name = fileName->text().trimmed();
    attachment.storage_reference = path->text().trimmed();
    attachment.attachment_type = kind->currentData().toString();
    attachment.note = note->toPlainText();
    const WorkflowResult result = service->addIncidentAttachment(attachment);
    if (!result.ok) {
        ask.warnOver(this, trInterface(kTitle), trInterfaceText(result.message));
        return false;
    }
    // Added: the fields keep their text, which is no longer unsaved input.
    input.markShown();
    // Emitted after markShown, so a receiver that checks hasUnsavedInput during the signal does
    // not take the added entry for unsaved input.
    emit attachmentsChanged();
    return true;
}

void AttachmentsTab::onRemoveAttachment()
{
    IncidentAttachmentRecord attachment;
    if (!selectedAttachment(attachment)) {
        ask.informOver(this, trInterface(kTitle), trInterface("Please select an attachment to remove."));
        return;
    }
    const WorkflowResult result = service->removeIncidentAttachment(attachment);
    if (!result.ok) {
        ask.warnOver(this, trInterface(kTitle), trInterfaceText(result.message));
        return;
    }
    // The removed row is still in the table and in the kept copy at this point; both are replaced
    // when setWorkspace brings a new snapshot.
    emit attachmentsChanged();
}

void AttachmentsTab::onOpenAttachment()
{
    IncidentAttachmentRecord attachment;
    if (!selectedAttachment(attachment)) {
        ask.informOver(this, trInterface(kTitle), trInterface("Please select an attachment to open."));
        return;
    }
    // An empty result means that the stored reference cannot be opened, and nothing is passed to
    // the desktop.
    const QString file = openableAttachmentPath(attachment.storage_reference);
    if (file.isEmpty()) {
        ask.warnOver(this, trInterface(kTitle), trInterface(kAttachmentNotOpenable));
        return;
    }
    // The outcome of the desktop's opener is not reported.
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

namespace {

// One form for a new attachment, whichever incident is shown.
const QString kNewAttachment = QStringLiteral("attachment:new");

} // namespace

bool AttachmentsTab::hasUnsavedInput() const
{
    return input.isEdited();
}

// With nothing unsaved this is true without calling the service, so no empty attachment is added.
// Otherwise it is the result of the add, and false tells the caller that the input is still
// waiting in the form.
bool AttachmentsTab::saveUnsavedInput()
{
    return !hasUnsavedInput() || addAttachment();
}

TypedInput AttachmentsTab::typedInput() const
{
    return input.typedInput(kNewAttachment);
}

void AttachmentsTab::restoreTypedInput(const TypedInput &typed)
{
    // The key must be the one typedInput used, as it names the form the text belongs to.
    input.reapply(typed, kNewAttachment);
}

// Resets the fields first and calls markShown last. In the opposite order the old text would be
// the state to compare with, and the cleared form would count as edited.
void AttachmentsTab::discardUnsavedInput()
{
    fileName->clear();
    path->clear();
    kind->setCurrentIndex(0);
    note->clear();
    examSelector->setCurrentIndex(0);
    input.markShown();
}

#pragma once

#include "workflow/exam/ui/FormInput.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QWidget>

class AskUser;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;
class WorkflowService;

// "Attachments": references to files of the incident or of one of its exams. The files stay
// where they are; the tab stores, lists, opens and removes references through the service and
// never copies, moves or deletes a file.
class AttachmentsTab : public QWidget, public UnsavedInputForm
{
    Q_OBJECT

public:
    // `service` is borrowed; `ask` (the program's boxes when null) answers the boxes and the
    // file chooser.
    explicit AttachmentsTab(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~AttachmentsTab() override;

    void setWorkspace(const IncidentWorkspaceSnapshot &snapshot);

    // The new attachment's fields hold something not yet added. The fields survive a refill
    // (only the exam choice goes back to the case), so Discard clears them.
    bool hasUnsavedInput() const override;
    bool saveUnsavedInput() override;
    TypedInput typedInput() const override;
    void restoreTypedInput(const TypedInput &typed) override;
    void discardUnsavedInput() override;

signals:
    void attachmentsChanged();

private slots:
    void onAddAttachment();
    void onRemoveAttachment();
    void onOpenAttachment();

private:
    void browse();
    bool addAttachment();
    // False when no row is selected or its attachment is not in the kept snapshot.
    bool selectedAttachment(IncidentAttachmentRecord &attachment) const;

    WorkflowService *service;
    AskUser &ask;
    IncidentWorkspaceSnapshot workspace;
    QTableWidget *table;
    QComboBox *examSelector;
    QLineEdit *fileName;
    QLineEdit *path;
    QComboBox *kind;
    QPlainTextEdit *note;
    FormInput input;
    bool inputShown = false;
};

#pragma once

class AskUser;
class QWidget;
class WorkflowService;

// "Finding history": the preserved versions of the exam's findings, newest first, with the
// details of the selected one read afresh on every selection. Modal; returns when closed.
// `ask` answers the box and runs the dialog (the program's boxes when null).
void openFindingHistoryDialog(WorkflowService *service, int incidentId, int examId, QWidget *parent,
                              AskUser *ask = nullptr);

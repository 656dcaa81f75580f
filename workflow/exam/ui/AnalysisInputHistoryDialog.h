#pragma once

class AskUser;
class QWidget;
class WorkflowService;

// "Analysis input history": the latest retained summary receipts of one exam with, for the
// selected run, its recorded input manifest and its verified retained output. Modal; returns
// when closed. Checks access before every read and once a second while open, and closes when
// the access no longer holds. `ask` answers the boxes and runs the dialog (the program's
// boxes when null).
void showAnalysisInputHistory(WorkflowService *service, int incidentId, int examId, QWidget *parent,
                              AskUser *ask = nullptr);

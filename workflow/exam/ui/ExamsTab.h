#pragma once

#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QWidget>

class AskUser;
class LiveExamWindow;
class QTableWidget;

// "Exams": the incident's exam records, read-only, with the ways on from the selected one:
// its preparation, its live launch, a reload, and the recorded charts of its classic session
// in the examination window. Writes nothing itself.
class ExamsTab : public QWidget
{
    Q_OBJECT

public:
    // `window` is borrowed and may be null; `ask` answers the boxes (the program's when null).
    explicit ExamsTab(LiveExamWindow *window, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~ExamsTab() override;

    void setWorkspace(const IncidentWorkspaceSnapshot &snapshot);
    // Selects the first row of that exam; an unlisted id changes nothing.
    void selectExam(int examId);
    // The exam id carried by the current row; 0 without one.
    int selectedExamId() const;

signals:
    void openExamPreparationRequested(int examId);
    void openLiveExamRequested(int examId);
    void refreshRequested();

private slots:
    void onOpenPreparation();
    void onOpenLiveExam();
    void onOpenChartEntryPoint();

private:
    LiveExamWindow *m_window;
    AskUser &m_ask;
    IncidentWorkspaceSnapshot m_snapshot;
    QTableWidget *m_table;
};

#pragma once

#include "workflow/repositories/IncidentFactRepository.h"

#include <QVector>
#include <QWidget>

class AskUser;
class QTableWidget;

// "Facts": the structured facts of the open incident, edited in memory. The page reads the
// edited list and the removed ids back when it saves; the tab touches no database.
class FactsTab : public QWidget
{
    Q_OBJECT

public:
    // `ask` (the program's boxes when null) answers the boxes and runs the editor.
    explicit FactsTab(QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~FactsTab() override;

    // A load: replaces the list and forgets the removed ids.
    void setFacts(const QVector<IncidentFactRecord> &facts);
    QVector<IncidentFactRecord> facts() const;
    QVector<int> removedFactIds() const;

signals:
    void factsChanged();

private slots:
    void onAddFact();
    void onEditFact();
    void onRemoveFact();

private:
    void refreshTable();
    int currentEntry() const;

    AskUser &ask;
    QTableWidget *table;
    QVector<IncidentFactRecord> factList;
    QVector<int> removedIds;
    // Counts the loads, so that an editor that outlived one changes nothing.
    int loads = 0;
};

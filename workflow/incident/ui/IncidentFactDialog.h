#pragma once

#include "workflow/repositories/IncidentFactRepository.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// "Incident Fact": shows one fact and hands the edited record back; it checks and saves
// nothing and reads no database.
class IncidentFactDialog : public QDialog
{
    Q_OBJECT

public:
    explicit IncidentFactDialog(QWidget *parent = nullptr);
    ~IncidentFactDialog() override;

    // A stored type or confidence the fixed lists do not hold is added as its own item, so OK
    // hands it back unchanged.
    void setFact(const IncidentFactRecord &fact);
    IncidentFactRecord fact() const;

private:
    IncidentFactRecord record;
    QComboBox *factType;
    QPlainTextEdit *factText;
    QLineEdit *sourceType;
    QLineEdit *sourceReference;
    QComboBox *confidence;
    QCheckBox *questionRelevant;
};

#pragma once

#include "workflow/repositories/WorkflowLookupValueRepository.h"

#include <QVector>
#include <QWidget>

class AskUser;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class WorkflowService;

// The administration section that lists the controlled vocabulary by category and edits one value
// at a time; every read and write goes through the service, which alone decides who may save.
class ControlledVocabularyPage : public QWidget
{
    Q_OBJECT

public:
    explicit ControlledVocabularyPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

    void reload();

private slots:
    void onCategoryChanged();
    void onSelectionChanged();
    void onNewValue();
    void onDuplicateValue();
    void onSave();

private:
    void refillCategories();
    void refreshTable();
    void showValue(const LookupValue &value);
    const LookupValue *selectedValue() const;
    QString currentCategory() const;
    bool listValues();

    WorkflowService *m_service;
    AskUser &m_ask;
    QVector<LookupValue> m_values;
    LookupValue m_edited;

    QComboBox *m_categoryFilter;
    QTableWidget *m_table;
    QPushButton *m_newButton;
    QPushButton *m_duplicateButton;
    QPushButton *m_saveButton;
    QLineEdit *m_category;
    QLineEdit *m_code;
    QLineEdit *m_label;
    QLineEdit *m_sortOrder;
    QCheckBox *m_active;
    QPlainTextEdit *m_description;
};

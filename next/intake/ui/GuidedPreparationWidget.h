#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace KestrilonNext {

class Store;

// The "Guided Preparation" page: the six preparation steps of the current exam, and one
// explicit operator decision with its evidence saved as a new review. It never confirms a step
// by itself. The Store and the attribution field are borrowed and must outlive the page.
class GuidedPreparationWidget : public QWidget
{
    Q_OBJECT

public:
    GuidedPreparationWidget(Store *store, QLineEdit *attribution, QWidget *parent = nullptr);

    void setExam(const QString &examId);
    void refresh();
    void saveDecision();

signals:
    void preparationChanged();

private:
    void showSelectedStep();
    void clearDecisionInputs();
    void onStepChanged();
    void onStepSelected(QTreeWidgetItem *item);

    Store *m_store;
    QLineEdit *m_attribution;
    QString m_examId;
    QJsonObject m_state;
    QTreeWidget *m_overview;
    QComboBox *m_step;
    QLabel *m_instruction;
    QComboBox *m_decision;
    QLineEdit *m_reference;
    QTextEdit *m_note;
    QLabel *m_status;
    QPlainTextEdit *m_history;
};

}

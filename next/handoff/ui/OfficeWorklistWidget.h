#pragma once

#include <QJsonArray>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

namespace KestrilonNext {

class Store;

// Every examination with its Office work state and next preparation action. Reads and navigates
// only; its filters are display filters, not permissions.
class OfficeWorklistWidget : public QWidget
{
    Q_OBJECT

public:
    explicit OfficeWorklistWidget(Store *store, QWidget *parent = nullptr);
    ~OfficeWorklistWidget() override;
    void refresh();
    void showRows();
    void openSelectedPreparation();

signals:
    void openExam(const QString &caseId, const QString &examId);
    void openPreparation(const QString &caseId, const QString &examId);

private:
    void dropRows();
    bool hasOfficeSchema();

    Store *m_store;
    QJsonArray m_rows;
    QLineEdit *m_search;
    QComboBox *m_examiner;
    QComboBox *m_stage;
    QTreeWidget *m_list;
    QLabel *m_guidance;
    QLabel *m_status;
};

}

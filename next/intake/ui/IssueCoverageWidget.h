#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;
class QTreeWidget;

namespace KestrilonNext {

class Store;

// The "Issue Coverage" page: edits the issue plan of the current exam's case as a new plan
// version (never the saved one) and shows the exam's read-only issue coverage. The Store and
// the attribution field are borrowed and must outlive the page.
class IssueCoverageWidget : public QWidget
{
    Q_OBJECT

public:
    IssueCoverageWidget(Store *store, QLineEdit *attribution, QWidget *parent = nullptr);
    ~IssueCoverageWidget() override;

    void setExam(const QString &examId);
    void refresh();
    // Throws KestrilonNext::Error.
    void loadLatestPlan();

signals:
    void planChanged();

private:
    void addIssue();
    void removeIssue();
    void attachSource();
    void savePlan();
    void showDetails();

    Store *m_store;
    QLineEdit *m_attribution;
    QString m_examId;
    QJsonObject m_loadedPlan;
    QTableWidget *m_issues;
    QTableWidget *m_bindings;
    QTreeWidget *m_coverage;
    QTreeWidget *m_sharedSources;
    QPlainTextEdit *m_details;
    QLabel *m_status;
    QCheckBox *m_confirmed;
};

}

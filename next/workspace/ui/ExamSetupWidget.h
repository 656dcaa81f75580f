#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace KestrilonNext {

class Store;

// The "Exam Setup" page: collects an "exam-setup-1" declaration for the examinee and case
// chosen in the workspace's selectors and creates a new development exam with it. The
// selectors and the examiner attribution belong to the workspace and are only read; all four
// borrowed objects must outlive the page.
class ExamSetupWidget : public QWidget
{
    Q_OBJECT

public:
    ExamSetupWidget(Store *store, QComboBox *examineeSelector, QComboBox *caseSelector, QLineEdit *attribution,
                    QWidget *parent = nullptr);

    // Re-reads both selectors; a changed examinee or case clears the form.
    void refreshContext();

signals:
    void created(const QString &examId);

private:
    void createExam();
    void clearForm();

    Store *m_store;
    QComboBox *m_examineeSelector;
    QComboBox *m_caseSelector;
    QComboBox *m_purpose;
    QLineEdit *m_attribution;
    QMap<QString, QLineEdit *> m_fields;
    QCheckBox *m_confirmation;
    QLabel *m_result;
    QLabel *m_context;
    QString m_personId;
    QString m_caseId;
    bool m_created = false;
};

}

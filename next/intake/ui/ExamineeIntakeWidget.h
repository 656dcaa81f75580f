#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace KestrilonNext {

class Store;

// The "Examinee Intake" page: the twelve private intake facts of the selected case and
// examinee, saved as a new version that names the version it revises; earlier versions are
// shown read-only. The Store and the attribution field are borrowed and must outlive the page.
class ExamineeIntakeWidget : public QWidget
{
    Q_OBJECT

public:
    ExamineeIntakeWidget(Store *store, QLineEdit *attribution, QWidget *parent = nullptr);

    void setCaseAndExaminee(const QString &caseId, const QString &personId);
    void loadCurrentForRevision();
    void saveIntake();
    void showSelectedVersion();

signals:
    void intakeChanged();

private:
    void fillFieldTable(const QJsonObject &fields);
    void reloadVersions();
    void resetEditor();

    Store *m_store;
    QLineEdit *m_attribution;
    QString m_caseId;
    QString m_personId;
    QString m_baseVersionId;
    QJsonObject m_state;
    QLabel *m_context;
    QLineEdit *m_reference;
    QLineEdit *m_revisionReason;
    QTableWidget *m_fields;
    QCheckBox *m_confirmed;
    QComboBox *m_versions;
    QPlainTextEdit *m_detail;
    QLabel *m_status;
};

}

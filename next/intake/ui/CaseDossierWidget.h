#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;

namespace KestrilonNext {

class Store;

// The "Case Dossier" page: the selected case's dossier as the selected examinee may see it,
// with its immutable history; one sourced claim is added or one current entry revised at a
// time. The Store and the attribution field are borrowed and must outlive the page.
class CaseDossierWidget : public QWidget
{
    Q_OBJECT

public:
    CaseDossierWidget(Store *store, QLineEdit *attribution, QWidget *parent = nullptr);

    void setCaseAndExaminee(const QString &caseId, const QString &examineeId);
    void refresh();
    void clearForm();
    void beginRevision();
    void saveEntry();

signals:
    void dossierChanged();

private:
    void reloadSources();
    void onScopeChanged();
    void showEntryDetail();
    // Runs refresh; a read failure goes to the status line.
    bool refreshShowingFailure();

    Store *m_store;
    QLineEdit *m_attribution;
    QString m_caseId;
    QString m_examineeId;
    QString m_revisionTarget;
    QLabel *m_context;
    QComboBox *m_kind;
    QComboBox *m_claimStatus;
    QComboBox *m_scope;
    QComboBox *m_source;
    QComboBox *m_precision;
    QLineEdit *m_eventTime;
    QLineEdit *m_reportedTime;
    QLineEdit *m_location;
    QLineEdit *m_related;
    QLineEdit *m_reason;
    QPlainTextEdit *m_text;
    QCheckBox *m_confirmed;
    QTreeWidget *m_entries;
    QPlainTextEdit *m_detail;
    QLabel *m_status;
};

}

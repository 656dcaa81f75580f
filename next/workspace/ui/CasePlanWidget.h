#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class QTreeWidget;

namespace KestrilonNext {

class Store;

// What the plan page tells the user outside its own status line. Tests answer it; the page
// uses a message box by default.
class CasePlanNotices
{
public:
    virtual ~CasePlanNotices() = default;
    // A modal warning with one OK button; returns when it is dismissed.
    virtual void warn(const QString &title, const QString &text) = 0;
};

// The "Case Question Plan" page: the case's shared question plan and the examinee's context,
// each saved as a new version; a preview and the drafts generated from the saved versions, a
// comparison of a saved draft run with the saved inputs, and the inputs that block readiness.
// The Store and the attribution field are borrowed and must outlive the page.
class CasePlanWidget : public QWidget
{
    Q_OBJECT

public:
    CasePlanWidget(Store *store, QLineEdit *attribution, QWidget *parent = nullptr);
    ~CasePlanWidget() override;

    void setNotices(std::shared_ptr<CasePlanNotices> notices);
    void setExam(const QString &examId);
    void onPlanVersionsChanged();

    void savePlanVersion();
    void saveContextVersion();
    void previewSavedVersions();
    void generateDrafts();
    void showDraftHistory();
    void compareSavedInputs();
    void refreshReadiness();
    void openSelectedInput();

signals:
    void draftsChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The plan's tables take the height of their rows; the page scrolls instead.
    void fitPlanTables();
    void runPlanAction(const std::function<void()> &action);
    void bindExam();
    void refreshSavedVersions();
    void loadPlanIntoEditor(const QJsonObject &plan);
    void loadContextIntoEditor(const QJsonObject &context);
    void showDecisionDetails();
    void showMissingInputDetails();
    void clearViews();
    void addBlueprintRow(const QJsonObject &blueprint);

    Store *m_store;
    QLineEdit *m_attribution;
    std::shared_ptr<CasePlanNotices> m_notices;
    QString m_examId;
    QString m_caseId;
    QString m_personId;
    QJsonObject m_loadedPlan;
    QJsonObject m_lastPreview;

    QLabel *m_binding;
    QTabWidget *m_tabs;
    QLabel *m_status;
    QComboBox *m_versions;
    QLineEdit *m_title;
    QLineEdit *m_planSource;
    QComboBox *m_purpose;
    QTableWidget *m_sharedFields;
    QTableWidget *m_blueprints;
    QCheckBox *m_planUse;
    QLineEdit *m_contextSource;
    QTableWidget *m_contextFields;
    QCheckBox *m_contextUse;
    QTreeWidget *m_preview;
    QPlainTextEdit *m_previewDetail;
    QComboBox *m_baseline;
    QLabel *m_changeSummary;
    QTreeWidget *m_changes;
    QPlainTextEdit *m_changeDetails;
    QLabel *m_readinessSummary;
    QTreeWidget *m_missing;
    QPlainTextEdit *m_missingDetails;
};

}

#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTreeWidget;

namespace KestrilonNext {

class OfficeAskUser;
class OfficeHistoryWidget;
class OfficeReviewWidget;
class Store;

// The workspace page "Office & Examiner Opinions": examiner profiles, assignments, account
// binding, opinion drafts and the exam's Office history. It keeps no Office data of its own:
// every action goes to the Store and is followed by a refresh from the database.
class OfficeWidget : public QWidget
{
    Q_OBJECT

public:
    OfficeWidget(Store *store, QLineEdit *attribution, QWidget *parent = nullptr);
    ~OfficeWidget() override;

    void setExam(const QString &examId);
    bool hasUnsavedEditorText() const;
    void clearEditors();
    // Replaces the message boxes (the binding confirmation); the page does not own it.
    void setAskUser(OfficeAskUser *askUser);
    // Read-only: the history, its tabs and the editors' text stay readable and scrollable; every
    // control that writes, or changes the editors or the examination, is unavailable.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }

signals:
    void openExam(const QString &caseId, const QString &examId);

private:
    void refresh();
    void refreshAnalysisChoices();
    void refreshExaminerChoices();
    void refreshExam();
    void guarded(const std::function<void()> &action);
    void resetAnalysisBinding();
    void analysisChoiceChanged();
    void untickAcknowledgements();
    void applyReadOnly();
    bool editorsHoldText() const;
    QJsonObject chosenExaminerLatest();

    void registerExaminer();
    void saveAssignment();
    void toggleExaminer();
    void bindAccount();
    void saveOpinion();
    void loadForAmendment();
    void openSelectedExam();
    void clearOpinionEditor();

    Store *m_store;
    QLineEdit *m_attribution;
    std::unique_ptr<OfficeAskUser> m_ownAskUser;
    OfficeAskUser *m_askUser;
    QString m_examId;
    QString m_latestAssignmentId;
    QString m_latestDraftId;
    QString m_amendmentSource;
    bool m_hasOffice = false;
    bool m_policy = false;
    bool m_readOnly = false;
    QList<QWidget *> m_writing; // enabled exactly when the page has the Office schema and is not read-only

    QLabel *m_intro;
    QLineEdit *m_examinerName;
    QLineEdit *m_staffReference;
    QComboBox *m_examiners;
    QLineEdit *m_reason;
    QLineEdit *m_account;
    QTextEdit *m_summary;
    QTextEdit *m_basis;
    QTextEdit *m_limitations;
    QComboBox *m_analysis;
    QPushButton *m_bind;
    QCheckBox *m_analysisConfirmed;
    QCheckBox *m_authorConfirmed;
    QLabel *m_status;
    QTabWidget *m_tabs;
    QTreeWidget *m_history;
    OfficeReviewWidget *m_review;
    OfficeHistoryWidget *m_inspector;
    QTreeWidget *m_personHistory;
};

}

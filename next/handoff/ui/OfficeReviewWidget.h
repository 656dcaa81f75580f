#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QTreeWidget;

namespace KestrilonNext {

class Store;

// The declared peer review of an exam's latest opinion draft. The page keeps the context it
// showed, so that the Store refuses an append once the draft, its evidence or the reviews changed.
class OfficeReviewWidget : public QWidget
{
    Q_OBJECT

public:
    OfficeReviewWidget(Store *store, QLineEdit *operatorInput, QWidget *parent = nullptr);
    ~OfficeReviewWidget() override;
    // Lets the Store's errors pass: the Office page reloads inside its own guard.
    void setExam(const QString &examId);
    void appendPeerReview();
    // Read-only: the reviews and the draft stay readable; nothing that writes can be used.
    void setReadOnly(bool readOnly);

private:
    void applyReadOnly();

    Store *m_store;
    QLineEdit *m_operatorInput;
    QString m_examId;
    bool m_available = false;
    bool m_readOnly = false;
    QString m_expectedDigest;
    QString m_expectedLatestReviewId;
    QLabel *m_status;
    QComboBox *m_reviewer;
    QComboBox *m_decision;
    QTextEdit *m_notes;
    QCheckBox *m_confirmed;
    QPushButton *m_save;
    QTextEdit *m_preview;
    QTreeWidget *m_history;
};

}

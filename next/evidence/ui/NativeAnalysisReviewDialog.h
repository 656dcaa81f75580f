#pragma once

#include "next/store/NativeOwnerRead.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <vector>

class NativeRecordingEvidence;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTextEdit;

namespace KestrilonNext {

class Store;

// The modal dialog in which the examiner turns one original prepared recording into a saved
// descriptive analysis of the current exam: explicit fields, record range, gap tolerance, six
// record indices per chosen presentation, attribution, reason and acknowledgement. The save
// prepares the analysis in the background, reads the recording again with its files held,
// re-checks every binding and stores through the Store's owner. No original file is written.
class NativeAnalysisReviewDialog : public QDialog
{
public:
    struct Commit
    {
        QString examId;
        QString analysisId;
        QString resultDigest;
        NativeOwnerRead::OwnerToken ownerToken;
    };

    // The dialog's only result; outlives the dialog.
    struct CommitReceipt
    {
        std::shared_ptr<const Commit> commit;
    };

    // Asks the examiner for a receipt; tests answer it. An empty answer is a cancel.
    class Chooser
    {
    public:
        virtual ~Chooser();
        virtual QString receipt(QWidget *parent);
    };

    NativeAnalysisReviewDialog(Store *store, const QString &examId, const QString &reviewerDefault,
                               QWidget *parent = nullptr);
    ~NativeAnalysisReviewDialog() override;

    bool loadPreparedRecording(const QString &receiptPath, std::shared_ptr<const NativeRecordingEvidence> expected);
    std::shared_ptr<CommitReceipt> commitReceipt() const { return m_commitReceipt; }
    void reject() override;

    void chooseOriginalReceipt();
    void commitReviewedAnalysis();

    // Not owned; null restores the file dialog.
    void setChooser(Chooser *chooser);

    // The whole-number rule of every record index: digits only, no sign, no leading zero.
    // Throws std::runtime_error "native_review_selection_invalid".
    static int parseRecordIndex(const QString &text);

private:
    void invalidateReview();
    void updateControls();
    QJsonObject buildWindowMarks() const;
    void requireCurrentFrozenQuestions(const QJsonObject &evidence);
    void resetLoaded();

    std::shared_ptr<CommitReceipt> m_commitReceipt;
    Store *m_store = nullptr;
    QString m_examId;
    QString m_loadedReceiptPath;
    bool m_busy = false;
    bool m_populating = false;
    std::shared_ptr<const NativeRecordingEvidence> m_evidence;
    QJsonArray m_presentations;

    QPushButton *m_open = nullptr;
    std::vector<QCheckBox *> m_fields;
    QLineEdit *m_first = nullptr;
    QLineEdit *m_last = nullptr;
    QLineEdit *m_maxGap = nullptr;
    QTableWidget *m_windows = nullptr;
    QLineEdit *m_reviewer = nullptr;
    QTextEdit *m_reason = nullptr;
    QCheckBox *m_acknowledgement = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_status = nullptr;
    Chooser m_defaultChooser;
    Chooser *m_chooser = nullptr;
};

}

using KestrilonNext::NativeAnalysisReviewDialog;

#pragma once

#include "next/evidence/indexed/NativeRecordingHistory.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class NativeAudioFileWork;
class NativeRecordingEvidence;
class QLabel;
class QPushButton;
class QTableWidget;

namespace KestrilonNext {

class Store;

// The modal dialog in which the examiner picks, for one exam, exactly one original prepared
// recording out of a bounded catalogue of one explicitly chosen folder. A declared row is
// admitted only after a full background read agrees with the row, the folder, the database and
// the exam's frozen snapshot. Nothing is chosen automatically and nothing is written.
class NativeRecordingHistoryDialog : public QDialog
{
public:
    // Asks the examiner for the folder; tests answer it. An empty answer is a cancel.
    class Chooser
    {
    public:
        virtual ~Chooser();
        virtual QString folder(QWidget *parent);
    };

    NativeRecordingHistoryDialog(Store *store, const QString &examId, QWidget *parent = nullptr);
    ~NativeRecordingHistoryDialog() override;

    QString admittedReceiptPath() const { return m_admittedReceiptPath; }
    std::shared_ptr<const NativeRecordingEvidence> admittedEvidence() const { return m_admittedEvidence; }

    void done(int result) override;
    void reject() override;

    void chooseRecordingFolder();
    bool scanFolder(const QString &folder);
    bool analyzeSelected();

    // Not owned; null restores the folder dialog.
    void setChooser(Chooser *chooser);

private:
    void updateControls();
    int selectedRow() const;
    void clearTable();
    void forgetAdmission();

    Store *m_store = nullptr;
    QString m_examId;
    bool m_busy = false;
    bool m_choosingFolder = false;
    bool m_closing = false;
    bool m_admitted = false;
    NativeRecordingHistory::RequestPtr m_request;
    NativeRecordingHistory::ResultPtr m_catalogue;
    QString m_admittedReceiptPath;
    std::shared_ptr<const NativeRecordingEvidence> m_admittedEvidence;

    QPushButton *m_chooseFolder = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_analyze = nullptr;
    QLabel *m_status = nullptr;
    Chooser m_defaultChooser;
    Chooser *m_chooser = nullptr;
};

}

using KestrilonNext::NativeRecordingHistoryDialog;

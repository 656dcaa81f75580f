#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class NativeRecordingEvidence;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace KestrilonNext {

class Plot;
class Store;

// The modal, read-only viewer of one original prepared recording: its verified snapshot, a plot
// of one field over a record range, paged tables of records and operator events, locating an
// event on the recorded host timeline, and a consented plaintext export.
class NativeRecordingEvidenceDialog : public QDialog
{
public:
    // Asks the examiner for paths; tests answer it. An empty answer is a cancel.
    class Chooser
    {
    public:
        virtual ~Chooser();
        virtual QString receipt(QWidget *parent);
        virtual QString exportParent(QWidget *parent);
    };

    NativeRecordingEvidenceDialog(Store *store, const QString &examId, QWidget *parent = nullptr);
    ~NativeRecordingEvidenceDialog() override;

    bool loadReceipt(const QString &receiptPath);
    void refresh();
    void locateSelectedEvent();
    QString exportTo(const QString &parentFolder);

    // Not owned; null restores the file dialogs.
    void setChooser(Chooser *chooser);
    // Runs while the export's progress dialog is shown (tests press its buttons from here).
    void setExportProgressHook(std::function<void(QDialog *)> hook);

    std::shared_ptr<const NativeRecordingEvidence> evidence() const { return m_evidence; }

private:
    void withdrawConsent();
    void updateLocateButton();

    Store *m_store = nullptr;
    QString m_examId;
    std::shared_ptr<const NativeRecordingEvidence> m_evidence;
    QLabel *m_status = nullptr;
    QComboBox *m_field = nullptr;
    QSpinBox *m_first = nullptr;
    QSpinBox *m_last = nullptr;
    QSpinBox *m_recordPage = nullptr;
    QSpinBox *m_eventPage = nullptr;
    QTableWidget *m_records = nullptr;
    QTableWidget *m_events = nullptr;
    QPushButton *m_exportButton = nullptr;
    QCheckBox *m_consent = nullptr;
    Plot *m_plot = nullptr;
    Chooser m_defaultChooser;
    Chooser *m_chooser = nullptr;
    std::function<void(QDialog *)> m_progressHook;
};

}

#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class AskUser;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTextBrowser;

namespace KestrilonNext {

class Store;
struct SummaryRequestTicket;

// The "Exam Review Summary" page: builds a read-only development review summary of the current
// exam for one saved analysis, shows it as HTML and, after an explicit acknowledgement, exports it
// as a new folder or previews and prints the graphical evidence report. It never changes stored
// evidence. The folder chooser and the print preview run nested event loops: every request
// carries a ticket, and a request whose ticket went stale (another exam, another selection, a
// newer build, a destroyed page) stops without a trace. The Store is borrowed and must outlive
// the page.
class ExamSummaryWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ExamSummaryWidget(Store *store, QWidget *parent = nullptr);
    ~ExamSummaryWidget() override;

    // Where the folder chooser and the print preview are asked; null restores the message boxes.
    // Borrowed: it must outlive the page or be replaced first.
    void setAskUser(AskUser *ask);

    // Shows another exam, or none (empty id); nothing is built until a refresh.
    void setExam(const QString &examId);
    // Selects a saved analysis of the current exam and builds its summary. True when the page then
    // shows a summary of exactly that analysis (empty id: any summary).
    bool selectAnalysis(const QString &analysisId);

    // The button and selector actions.
    void refresh();
    void onSelectionChanged();
    void exportSummary();
    void printPreview();

    QString examId() const { return m_examId; }
    // The summary on screen; empty when none is shown.
    QJsonObject shownSummary() const { return m_summary; }
    // The digest of the stored analysis the shown summary was built from; empty when none.
    QString shownAnalysisDigest() const { return m_analysisDigest; }
    bool isBusy() const { return m_busy; }

private:
    friend struct SummaryRequestTicket;

    bool setActionsEnabled(bool enable);
    bool setPreviewHtml(const QString &html);
    QString selectorData() const;
    void showStatus(const QString &text);
    void clearConsent();
    AskUser &ask() const;

    Store *m_store;
    AskUser *m_ask = nullptr;
    QString m_examId;
    QJsonObject m_summary;
    QString m_analysisDigest;
    bool m_busy = false;
    std::uint64_t m_generation = 0;

    QComboBox *m_selector;
    QPushButton *m_refreshButton;
    QLabel *m_status;
    QPointer<QTextBrowser> m_preview;
    QCheckBox *m_consent;
    QPushButton *m_exportButton;
    QPushButton *m_printButton;
};

}

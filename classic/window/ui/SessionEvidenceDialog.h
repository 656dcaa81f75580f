#pragma once

#include "classic/EvidenceReviewSnapshot.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AskUser;
class DialogRunner;
class MainWindow;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTextEdit;

// The read-only evidence of a recorded prepared session loaded for review: its question
// presentations, its operator journal and what its chart, host clock, room audio and save status
// do and do not certify; the examiner moves the review cursor to a marker from here. Always left
// to right. Writes no file.
class SessionEvidenceDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int pageSize = 200;

    // One page of a paged table: the page shown, its first absolute row and its row count.
    struct Page {
        int page = 0;
        int start = 0;
        int count = 0;
        bool previousEnabled = false;
        bool nextEnabled = false;
        QString label; // "first-last of total"
    };
    static Page pageOf(int total, int requested);

    using RowFiller = std::function<void(QTableWidget* table, int row, int index)>;
    // The state its Previous and Next buttons share.
    struct PageState {
        std::shared_ptr<int> page = std::make_shared<int>(0);
        int total = 0;
        QPointer<QTableWidget> table;
        RowFiller filler;
        QPointer<QPushButton> previous;
        QPointer<QPushButton> next;
        QPointer<QLabel> label;
    };
    static void showEvidencePage(const PageState& state, int requested);

    // Texts of the dialog, translated.
    static QString formatEvidenceSeconds(const QJsonValue& value);
    static QString journalWording(const QString& journalStatus);
    static QString responseText(const QString& answer);
    static QString stateText(const QString& state);
    static QString eventKindLabel(const QString& kind);
    // Whether a receipt's session offers the camera checks: contract 5 or 6 with the camera host
    // result and the camera row journal in the (cleaned) sessions folder.
    static bool cameraChecksOffered(const QJsonObject& receipt, const QString& sessionsFolder);

    // Opens the dialog over the window's loaded review and runs it through `dialogs`; returns
    // when it is closed, or at once when there is nothing to show.
    static void open(MainWindow& window, AskUser& ask, DialogRunner& dialogs, const QString& databasePath,
                     const QString& sessionsFolder);

    QTableWidget* presentationTable() const { return m_presentationTable; }
    QTableWidget* eventTable() const { return m_eventTable; }

private:
    SessionEvidenceDialog(MainWindow& window, AskUser& ask, DialogRunner& dialogs, const QString& databasePath,
                          const QString& sessionsFolder, const EvidenceReviewSnapshot& snapshot,
                          const QJsonObject& presentations);

    QTableWidget* addEvidenceTablePage(QTabWidget* tabs, const QString& objectName, const QString& title,
                                       const QStringList& headers, int total, const RowFiller& filler);
    void fillPresentationRow(QTableWidget* table, int row, int index) const;
    void fillOperatorEventRow(QTableWidget* table, int row, int index) const;
    QJsonObject currentPresentation() const;
    void updatePresentationSelection();
    void jumpToEvidenceMarker(const QJsonObject& marker);
    void openRoomAudioReview();

    QPointer<MainWindow> m_window;
    AskUser& m_ask;
    DialogRunner& m_dialogs;
    QString m_databasePath;
    QString m_sessionsFolder; // cleaned
    EvidenceReviewSnapshot m_snapshot;
    QJsonObject m_receipt;
    QJsonArray m_presentations;
    QJsonArray m_events;
    QJsonArray m_mapping;
    QTableWidget* m_presentationTable = nullptr;
    QTableWidget* m_eventTable = nullptr;
    QTextEdit* m_wording = nullptr;
    QPushButton* m_jump[3] = {nullptr, nullptr, nullptr};
    QPointer<QLabel> m_navigation;
};

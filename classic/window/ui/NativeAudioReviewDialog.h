#pragma once

#include "audio/NativeAudioReviewJob.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class LockedEvidenceFile;
class NativeAudioReviewPanel;
class QMediaPlayer;
struct NativeAudioPreparedReview;

// The original room-audio WAV of a prepared session, opened locked and read-only from the
// verified lease. Nothing here writes to the original or opens a microphone.
struct NativeAudioReviewSourceFile {
    // Throws KestrilonNext::Error when the review is missing or invalid or the held size differs,
    // and lets the locked file's identity errors pass.
    explicit NativeAudioReviewSourceFile(std::shared_ptr<const NativeAudioPreparedReview> review);
    ~NativeAudioReviewSourceFile();

    std::unique_ptr<LockedEvidenceFile> file;
    QString wavPath;
    QByteArray wavSha256;
    qint64 byteCount = 0;
    std::shared_ptr<const NativeAudioPreparedReview> review;
    QJsonObject record;
};

// Plays and exports the verified original room audio of a prepared session. Every failure while
// opening is thrown out of the constructor; the opener shows its own warning.
class NativeAudioReviewDialog : public QDialog {
public:
    // How the export asks: a confirmation (true for the confirm button) and a destination (empty
    // when cancelled). The message box and the save-file dialog unless a caller replaces them.
    struct Questions {
        std::function<bool(QWidget* parent, const QString& title, const QString& text, const QString& confirm,
                           const QString& cancel)>
            confirmExport;
        std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> chooseDestination;
    };

    NativeAudioReviewDialog(const QString& classicDatabase, const QString& sessionsFolder,
                            const QJsonObject& preparedSession, QWidget* parent, const QString& language);
    ~NativeAudioReviewDialog() override;

    void exportWav();
    void setQuestions(Questions questions) { m_questions = std::move(questions); }

    QMediaPlayer* player() const { return m_player; }
    NativeAudioReviewPanel* panel() const { return m_panel; }
    const NativeAudioReviewSourceFile* source() const { return m_source.get(); }

    // Waits for the started job behind a window-modal busy dialog; null unless it finished and
    // its completion was taken.
    static NativeAudioReviewCompletionPtr runAudioReviewJob(NativeAudioReviewJob& job, QWidget* parent,
                                                            const QString& text, const QString& language);

private:
    std::unique_ptr<NativeAudioReviewSourceFile> m_source;
    std::shared_ptr<const NativeAudioPreparedReview> m_review;
    QMediaPlayer* m_player = nullptr;
    NativeAudioReviewPanel* m_panel = nullptr;
    Questions m_questions;
};

// The destination as the export takes it: the chosen folder's real path joined with the file
// name (the export refuses links among the destination's folders, and home folders are often one).
QString realExportDestination(const QString& chosen);

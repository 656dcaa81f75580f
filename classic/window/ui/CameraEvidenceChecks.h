#pragma once

#include "evidence/NativeAudioFileWork.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>

class MainWindow;
class QLabel;
class QWidget;

// The two on-demand camera checks of the prepared session evidence dialog: "Check Camera
// References" and "Check Recorded Video". Each re-proves that the selected prepared session is
// still the stored and loaded one, runs its read-only inspection on a worker behind the modal busy
// window, and writes a one-line outcome under its button. Neither changes a file or qualifies
// Replay. GUI thread only.

// What the checks call outside the window; tests replace them. Empty members take the real ones.
struct CameraEvidenceCheckServices
{
    // Reads the stored prepared receipt back (database path, sessions folder, session id); throws.
    std::function<QJsonObject(const QString &, const QString &, qint32)> loadReceipt;
    // The camera reference inspection (sessions folder, receipt, cancel query); throws.
    std::function<QJsonObject(const QString &, const QJsonObject &, const std::function<bool()> &)> inspectReferences;
    // The recorded video inspection (sessions folder, receipt, decoder, cancel query): its success
    // flag and its object.
    std::function<std::pair<bool, QJsonObject>(const QString &, const QJsonObject &, const QString &,
                                               const std::function<bool()> &)>
        inspectVideo;
    // How the GUI thread waits; the modal busy window over the evidence dialog when null.
    NativeAudioFileWork::BusyWait *busyWait = nullptr;
};

// Captured by each button when the evidence dialog is built.
struct CameraEvidenceCheckContext
{
    QString databasePath;
    QString sessionsFolder;
    QJsonObject receipt;
    QString decoderPath; // the recorded video check only
    QPointer<MainWindow> mainWindow;
    QPointer<QLabel> statusLabel;
    QPointer<QWidget> evidenceDialog;
    CameraEvidenceCheckServices services;
};

// The pinned system decoder the recorded video check runs.
QString cameraCheckDecoderPath();

// The context of one check from the window's current review: the workflow database path, the
// cleaned sessions folder and the reviewed prepared receipt.
CameraEvidenceCheckContext cameraEvidenceCheckContext(MainWindow *window, QLabel *statusLabel, QWidget *evidenceDialog);

void checkCameraReferences(const CameraEvidenceCheckContext &context);
void checkRecordedVideo(const CameraEvidenceCheckContext &context);

// Connects the dialog's buttons "nativeCameraReferenceCheck" and "nativeEncodedVideoCheck" to the
// checks, each writing into its label "nativeCameraReferenceStatus" or "nativeEncodedVideoStatus".
// A button or label the dialog lacks is skipped.
void connectCameraEvidenceChecks(MainWindow *window, QWidget *evidenceDialog,
                                 const CameraEvidenceCheckServices &services = CameraEvidenceCheckServices());

#pragma once

#include "next/device/RoomMediaTools.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace KestrilonNext {

// The room media engine: lists the v4l2 cameras and PulseAudio microphones, captures one
// session's room audio/video into a new media folder, verifies and publishes it with its
// receipt, and exports verified media. One operation at a time; everything reports through
// signals on the GUI thread. A media failure never touches the session journal.
class SessionMedia : public QObject
{
    Q_OBJECT

public:
    explicit SessionMedia(QObject *parent = nullptr);
    ~SessionMedia() override;

    QString state() const { return m_state; }
    QString folder() const { return m_folder; }
    QJsonObject record() const { return m_record; }

    // Throw KestrilonNext::Error; nothing has started when they do.
    void refreshDevices();
    void startCapture(const QString &folder, const QJsonObject &binding, const QString &camera,
                      const QString &microphone, qint64 hostStartRequestUs, bool consent);
    void exportMp4(const QString &folder, const QJsonObject &binding, const QString &exportPath, bool withAudio,
                   bool consent);
    // The operator's stop; acts only while recording.
    void stop();
    void fail(const QString &code);

    // Test seam: called with "before_publish" just before the verified files are renamed.
    using StepHook = std::function<void(const char *step)>;
    static void setStepHookForTesting(StepHook hook);

    // How long each stage may take before the operation fails; 0: no limit. A test sets the one
    // it is about and lifts the others, so that a slow machine never reads as a stuck device.
    struct Deadlines
    {
        int listingMs = 15000;   // each device listing
        int captureMs = 195000;  // a whole capture
        int startupMs = 10000;   // a capture's first media packets
        int stopMs = 15000;      // ffmpeg closing its outputs after the stop
        int decodeMs = 60000;    // the complete decode of the outputs
        int probeMs = 30000;     // ffprobe's metadata
        int exportMs = 180000;   // an export
    };
    static void setDeadlinesForTesting(const Deadlines &deadlines);
    static Deadlines deadlines();
    // The processes, for tests that kill them.
    QProcess &toolProcessForTesting() { return m_tool; }
    QProcess &verifierProcessForTesting() { return m_verifier; }

signals:
    void changed(QString message);
    void activityChanged(bool busy);
    void devicesReady(QJsonObject devices);
    void finalized(QString folder);
    void levelChanged(double db);
    // The media time ffmpeg has written so far, as it reports it while capturing or stopping.
    void captureProgress(qint64 mediaUs);

private:
    void ensureTools();
    void recheckExportSource();
    void writeReceipt();
    void finishIfIdle();
    void onToolOutput();
    void onToolFinished(int exitCode, QProcess::ExitStatus status);
    void onVerifierOutput();
    void onVerifierFinished(int exitCode, QProcess::ExitStatus status);
    void startListing(int step);
    void finishVerification();
    void appendDiagnostic(const QByteArray &bytes);
    void startDeadline(QTimer &timer, int ms);
    bool isCurrent(quint64 generation) const { return m_generation == generation; }

    std::shared_ptr<RoomMediaOperationLease> m_lease;
    RoomMediaProcess m_tool;
    RoomMediaProcess m_verifier;
    QTimer m_deadline;
    QTimer m_startup;
    QByteArray m_lineBuffer;
    bool m_packetsSeen = false;
    QString m_state = QStringLiteral("idle");
    QString m_folder;
    QString m_partPath;
    QString m_finalPath;
    QJsonObject m_record;
    QByteArray m_diagnostic;
    bool m_stopRequested = false;
    bool m_export = false;
    bool m_withVideo = false;
    bool m_withAudio = false;
    bool m_probePhase = false;
    QByteArray m_probeOutput;
    quint64 m_generation = 0;
    int m_listingStep = 0;
    QByteArray m_listing[2];
};

}

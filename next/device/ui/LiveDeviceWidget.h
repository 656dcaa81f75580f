#pragma once

#include "next/device/DeviceCaptureParser.h"
#include "next/device/SiblingProcessCheck.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSerialPort;
class QTimer;
class QTreeWidget;

namespace KestrilonNext {

class DeviceAskUser;
class DeviceTraces;

// The bench probe: opens the device's serial port read-only, captures its frames for a bounded
// time, shows the latest values and five traces, and keeps the result as a sealed diagnostic
// archive. A hardware test only; it never writes to the device.
class LiveDeviceWidget : public QWidget
{
    Q_OBJECT

public:
    // Throws KestrilonNext::Error "Invalid bounded capture profile" for a duration outside
    // 1-180,000 ms or a frame limit outside 1-18,000.
    LiveDeviceWidget(QWidget *parent, int durationLimitMs, int frameLimit);
    ~LiveDeviceWidget() override;

    bool setInterfaceLanguage(const QString &code);
    QString interfaceLanguage() const { return m_language; }
    bool isCapturing() const { return m_capturing; }
    const QElapsedTimer &captureClock() const { return m_clock; }
    void stopCapture(const QString &outcome);
    // Throws "Cannot replace an active capture view" while capturing.
    void showSavedFrames(const QJsonArray &frames);

    const DeviceCaptureParser &parser() const { return m_parser; }
    QString outcome() const { return m_outcome; }
    // The status as shown (page language).
    QString statusText() const;

    // Seams: where the folder question and the process list come from (the program's defaults
    // when not set; the page does not own the asker).
    void setAskUser(DeviceAskUser *ask) { m_ask = ask; }
    void setProcessList(ProcessListFunction list) { m_processes = std::move(list); }

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void activityChanged(bool active);
    void framesReceived(QJsonArray frames);
    void captureFinished(QJsonObject diagnostic);

public slots:
    void refreshPorts();
    void startProbe();
    void saveDiagnostic();

private slots:
    void readAvailableBytes();
    void pollPort();
    void fitChannelRows();

private:
    void start();
    void refreshCaptureView();
    void refreshChannelTable();
    void setStatus(int index, const QStringList &arguments = QStringList());
    void renderStatus();
    void retranslate();
    QString text(int index, const QStringList &arguments = QStringList()) const;
    QString counterStatusText(const QString &code) const;
    QString outcomeText(const QString &code) const;

    QSerialPort *m_port = nullptr;
    QTimer *m_poll = nullptr;
    QElapsedTimer m_clock;
    DeviceCaptureParser m_parser{6000};
    QString m_outcome;
    int m_shownFrameCount = 0;
    int m_durationLimit = 0;
    int m_frameLimit = 0;
    qint64 m_lastDataMs = 0;
    bool m_capturing = false;
    QString m_language = QStringLiteral("en");
    int m_statusIndex = 13;
    QStringList m_statusArguments;
    QJsonObject m_lastFields;
    bool m_savedView = false;
    bool m_consentPress = false;
    bool m_destroying = false;

    QLabel *m_languageLabel = nullptr;
    QComboBox *m_languageBox = nullptr;
    QLabel *m_notice = nullptr;
    QComboBox *m_portBox = nullptr;
    QPushButton *m_refresh = nullptr;
    QCheckBox *m_consent = nullptr;
    QLabel *m_consentText = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_saveHelp = nullptr;
    QLabel *m_status = nullptr;
    DeviceTraces *m_traces = nullptr;
    QTreeWidget *m_channels = nullptr;

    DeviceAskUser *m_ask = nullptr;
    std::unique_ptr<DeviceAskUser> m_defaultAsk;
    ProcessListFunction m_processes;
};


}

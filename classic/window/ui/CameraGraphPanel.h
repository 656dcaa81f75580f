#pragma once

#include <QColor>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPen>
#include <QPointer>
#include <QVector>

class CameraSupport;
class DialogRunner;
class QAction;
class QLabel;
class QMainWindow;
class QToolBar;
class QToolButton;

// The window's camera side: the "Computer camera signals" tool bar with the channel chooser and
// three indicators, the chosen channels persisted in "camera-graph-channels.ini" in the
// sessions folder, and the pens of the camera graph curves. The series are CameraSupport's,
// read in place.
class CameraGraphPanel : public QObject {
    Q_OBJECT
public:
    CameraGraphPanel(QMainWindow* window, CameraSupport* camera, const QString& sessionsFolder, DialogRunner& dialogs);

    QToolBar* toolbar() const { return m_toolbar; }
    const QVector<QAction*>& actions() const { return m_actions; }
    const QVector<QLabel*>& indicators() const { return m_indicators; }
    QString settingsPath() const { return m_settingsPath; }
    // True while the computer camera runs.
    bool cameraActive() const;
    bool isChannelAction(const QAction* action) const { return m_actions.contains(const_cast<QAction*>(action)); }

    static QPen curvePen(int channel);
    // Indicator colour of a metric value (values above 1 are on the 0..65535 scale).
    static QString indicatorColour(const QJsonValue& value);

public slots:
    void chooseChannels();
    void updateIndicators(const QJsonObject& frame);
    void resetIndicators();

signals:
    void checkedChannelsChanged();
    void activeChanged(bool active);

private:
    QMainWindow* m_window;
    QPointer<CameraSupport> m_camera;
    QString m_settingsPath;
    DialogRunner& m_dialogs;
    QToolBar* m_toolbar = nullptr;
    QToolButton* m_button = nullptr;
    QVector<QAction*> m_actions;
    QVector<QLabel*> m_indicators;
};

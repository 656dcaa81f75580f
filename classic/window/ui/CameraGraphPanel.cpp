/*
 * Lets the user pick the camera channels to graph and shows three live quality readings as
 * coloured labels. Each channel is a checkable action, restored from the ini file at construction
 * and changed by the chooser dialog; a toggle is announced through one signal, so listeners read
 * the actions for the current choice. Camera frames drive the label colours, and a start or stop
 * of the camera resets them. The tool bar is built hidden, and nothing here shows it.
 */
#include "classic/window/ui/CameraGraphPanel.h"

#include "classic/DialogRunner.h"

#include "evidence/InterfaceText.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QString neutralStyle = QStringLiteral("background:#e6e6e6;color:#111;");

}

CameraGraphPanel::CameraGraphPanel(QMainWindow* window, CameraSupport* camera, const QString& sessionsFolder,
                                   DialogRunner& dialogs)
    : QObject(window), m_window(window), m_camera(camera),
      m_settingsPath(sessionsFolder + QStringLiteral("camera-graph-channels.ini")), m_dialogs(dialogs)
{
    m_toolbar = new QToolBar(interfaceText("Computer camera signals"), window);
    m_toolbar->setObjectName(QStringLiteral("computerCameraSignals"));
    window->addToolBarBreak(Qt::TopToolBarArea);
    window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    m_button = new QToolButton(m_toolbar);
    m_button->setText(interfaceText("Camera graph channels"));
    m_button->setObjectName(QStringLiteral("cameraGraphChannelsButton"));

    QSettings ini(m_settingsPath, QSettings::IniFormat);
    // An action's text is the channel key itself and also its ini key, so it must stay
    // untranslated. Without a stored value only yaw and eye_openness start checked.
    for (const QString& key : CameraSupport::graphChannelKeys()) {
        auto* action = new QAction(key, window);
        action->setCheckable(true);
        const bool byDefault = key == QLatin1String("yaw") || key == QLatin1String("eye_openness");
        action->setChecked(ini.value(key, byDefault).toBool());
        action->setToolTip(interfaceText("Harrowfield graph-normalized estimate; not an Intel or deception channel"));
        // Connected after setChecked, so restoring the stored state sends no signal.
        connect(action, &QAction::toggled, this, &CameraGraphPanel::checkedChannelsChanged);
        m_actions.append(action);
    }
    connect(m_button, &QToolButton::clicked, this, &CameraGraphPanel::chooseChannels);
    m_toolbar->addWidget(m_button);
    // The order matters: updateIndicators pairs these labels with its metric keys by index.
    for (const char* text : {"Face present", "Tracking quality", "Analysis confidence"}) {
        auto* label = new QLabel(interfaceText(text), m_toolbar);
        label->setMargin(5);
        label->setStyleSheet(neutralStyle);
        m_toolbar->addWidget(label);
        m_indicators.append(label);
    }
    if (camera) {
        connect(camera, &CameraSupport::framePresented, this, &CameraGraphPanel::updateIndicators);
        // Both start and stop clear the colours, so a reading from an earlier run does not stay on
        // screen.
        connect(camera, &CameraSupport::activeChanged, this, [this](bool active) {
            resetIndicators();
            emit activeChanged(active);
        });
    }
    m_toolbar->hide();
}

bool CameraGraphPanel::cameraActive() const
{
    return m_camera && m_camera->isActive();
}

QPen CameraGraphPanel::curvePen(int channel)
{
    // Each channel turns the hue 31 degrees further from 200 and wraps at 360: channel 0 gives
    // 200, channel 5 gives 355, channel 6 gives 26.
    const QColor colour = QColor::fromHsv((200 + 31 * channel) % 360, 190, 150);
    return QPen(QBrush(colour), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QString CameraGraphPanel::indicatorColour(const QJsonValue& value)
{
    // A missing metric shows neutral grey, which keeps it apart from a real 0, shown red.
    if (!value.isDouble())
        return QStringLiteral("#e6e6e6");
    double v = value.toDouble();
    // 45000 becomes about 0.69 and shows green, 30000 about 0.46 and shows amber. Exactly 1 is not
    // divided and counts as full.
    if (v > 1)
        v /= 65535.0;
    if (v >= 0.6)
        return QStringLiteral("#46b95a");
    if (v > 0)
        return QStringLiteral("#f2c45b");
    return QStringLiteral("#dc5050");
}

void CameraGraphPanel::updateIndicators(const QJsonObject& frame)
{
    const QJsonObject metrics = frame.value(QStringLiteral("harrowfield_graph_metrics")).toObject();
    const char* keys[] = {"face_present", "tracking_quality", "analysis_confidence"};
    for (int i = 0; i < 3; ++i) {
        const QString style = QStringLiteral("background:%1;color:#111;")
                                  .arg(indicatorColour(metrics.value(QString::fromLatin1(keys[i]))));
        // Setting a style sheet makes Qt restyle the label, so a frame that leaves the colour
        // unchanged skips it.
        if (m_indicators[i]->styleSheet() != style)
            m_indicators[i]->setStyleSheet(style);
    }
}

void CameraGraphPanel::resetIndicators()
{
    for (QLabel* label : m_indicators)
        label->setStyleSheet(neutralStyle);
}

void CameraGraphPanel::chooseChannels()
{
    // Ticks take effect at once while the dialog is open, so the earlier state is kept here for
    // undoing them.
    QVector<bool> before;
    for (QAction* a : m_actions)
        before.append(a->isChecked());
    QDialog dialog(m_window, Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setObjectName(QStringLiteral("cameraGraphSelection"));
    dialog.setWindowTitle(interfaceText("Camera graph channels: Webcam"));
    dialog.resize(480, 620);
    // Over a visible camera monitor the chooser belongs to it, so it never opens behind it.
    if (m_camera && m_camera->monitorDialog() && m_camera->monitorDialog()->isVisible()) {
        // winId() forces the native window to exist; until then windowHandle() is null and could
        // not be given a parent.
        dialog.winId();
        if (QWindow* monitor = m_camera->monitorDialog()->windowHandle())
            dialog.windowHandle()->setTransientParent(monitor);
    }
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("cameraGraphChoices"));
    for (QAction* a : m_actions) {
        auto* item = new QListWidgetItem(a->text(), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(a->isChecked() ? Qt::Checked : Qt::Unchecked);
    }
    // Connected after the rows are filled, so filling touches no action. Rows and m_actions share
    // one order, so the row is the index. Each tick toggles its action, which sends
    // checkedChannelsChanged while the dialog is still open.
    connect(list, &QListWidget::itemChanged, &dialog, [this, list](QListWidgetItem* item) {
        const int row = list->row(item);
        if (row >= 0 && row < m_actions.size())
            m_actions[row]->setChecked(item->checkState() == Qt::Checked);
    });
    layout->addWidget(list);
    auto* row = new QHBoxLayout;
    auto* all = new QPushButton(interfaceText("Select all"), &dialog);
    auto* none = new QPushButton(interfaceText("Clear all"), &dialog);
    auto setAll = [list](Qt::CheckState state) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(state);
    };
    connect(all, &QPushButton::clicked, &dialog, [setAll] { setAll(Qt::Checked); });
    connect(none, &QPushButton::clicked, &dialog, [setAll] { setAll(Qt::Unchecked); });
    row->addWidget(all);
    row->addWidget(none);
    layout->addLayout(row);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    // Waits for the dialog's event loop, since exec has not shown the window yet. As context
    // object the dialog cancels the call if it is destroyed first, so the captured reference stays
    // valid.
    QTimer::singleShot(0, &dialog, [&dialog, list] {
        dialog.raise();
        dialog.activateWindow();
        list->setFocus();
    });
    // Only OK writes the ini file; Cancel, Escape or closing the dialog leads to the branch that
    // restores.
    if (m_dialogs.exec(dialog) == QDialog::Accepted) {
        QSettings ini(m_settingsPath, QSettings::IniFormat);
        for (QAction* a : m_actions)
            ini.setValue(a->text(), a->isChecked());
        ini.sync();
    } else {
        for (int i = 0; i < m_actions.size(); ++i) {
            // Signals are blocked so that undoing several channels does not notify once for each;
            // the single emit at the end covers them.
            const bool blocked = m_actions[i]->blockSignals(true);
            m_actions[i]->setChecked(before[i]);
            m_actions[i]->blockSignals(blocked);
        }
    }
    emit checkedChannelsChanged();
}

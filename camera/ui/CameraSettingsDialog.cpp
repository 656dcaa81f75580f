/*
 * Turns a CameraSettings value into a modal form and back again. The constructor fills the
 * controls from the incoming settings, and chosen() reads them into a fresh copy on request.
 * Nothing is saved or applied here, so Cancel needs no undo.
 */
#include "camera/ui/CameraSettingsDialog.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Builds a spin box without a parent; the form layout hands it to the dialog later. The range has
// to come before the value, because a new QSpinBox stops at 99 and would cut a port such as 8765
// down to that.
QSpinBox* numberBox(int low, int high, int value)
{
    auto* box = new QSpinBox;
    box->setRange(low, high);
    box->setValue(value);
    box->setLayoutDirection(Qt::LeftToRight);
    return box;
}

QCheckBox* tickBox(bool checked)
{
    auto* box = new QCheckBox;
    box->setChecked(checked);
    return box;
}

}

CameraSettingsDialog::CameraSettingsDialog(const CameraSettings& settings, QWidget* parent)
    : QDialog(parent)
    , m_base(settings)
{
    setModal(true);
    setLayoutDirection(uiLayoutDirection());
    setWindowTitle(trInterface("Camera settings - preview"));
    setMinimumWidth(760);
    resize(760, 650);

    m_mode = new QComboBox;
    m_mode->setObjectName(QStringLiteral("cameraModeSelector"));
    // Each entry carries its mode key as item data, so the selection is read back by key and does
    // not depend on the translated label.
    for (int mode : {CameraSettings::NoCamera, CameraSettings::RealSense3d, CameraSettings::ComputerCamera})
        m_mode->addItem(trInterface(cameraModeLabel(mode)), cameraModeKey(mode));
    // findData() returns -1 for a key that is not in the list; qMax turns that into 0, the
    // NoCamera entry.
    m_mode->setCurrentIndex(qMax(0, m_mode->findData(cameraModeKey(settings.cameraMode))));

    m_index = numberBox(0, 31, settings.cameraIndex);
    m_fps = numberBox(1, 60, settings.fpsLimit);
    m_singleFace = tickBox(settings.singleFace);
    // The user cannot change this box, so chosen() hands back the value that came in.
    m_singleFace->setEnabled(false);
    m_singleFace->setToolTip(trInterface("Always enforced. Two faces are detected to reject ambiguous measurements."));
    // Starts unticked whatever the settings say and cannot be ticked, so chosen() always returns
    // debugOverlay as false.
    m_overlay = tickBox(false);
    m_overlay->setEnabled(false);
    m_overlay->setToolTip(trInterface("Face landmark mesh is disabled; the monitor displays the original camera image."));
    m_dashboard = tickBox(settings.dashboard);
    m_video = tickBox(settings.videoRecording);
    m_tarnovelle = tickBox(settings.enableTarnovelle);
    m_analysisPort = numberBox(0, 65535, settings.analysisPort);
    // Qt shows this text in place of the number at the range's minimum; value() still returns 0.
    m_analysisPort->setSpecialValueText(trInterface("Disabled"));
    m_python = new QLineEdit(settings.pythonExecutable);
    m_python->setLayoutDirection(Qt::LeftToRight);
    m_helper = new QLineEdit(settings.helperScript);
    m_helper->setLayoutDirection(Qt::LeftToRight);
    m_helper->setReadOnly(true);

    auto* form = new QFormLayout;
    form->addRow(trInterface("Mode"), m_mode);
    form->addRow(trInterface("Computer camera index"), m_index);
    form->addRow(trInterface("Capture / analysis target FPS (default: 30; actual rate depends on hardware)"), m_fps);
    form->addRow(trInterface("Single-subject monitoring (additional faces are rejected)"), m_singleFace);
    form->addRow(trInterface("Face landmark overlay"), m_overlay);
    form->addRow(trInterface("Full Harrowfield dashboard"), m_dashboard);
    form->addRow(trInterface("Record computer-camera MP4 video"), m_video);
    form->addRow(trInterface("Optional local physiological signal fusion"), m_tarnovelle);
    form->addRow(trInterface("Analysis WebSocket port (Harrowfield: 8765; 0 disables)"), m_analysisPort);
    form->addRow(trInterface("Python executable (absolute path)"), m_python);
    form->addRow(trInterface("Helper"), m_helper);

    auto* note = new QLabel(trInterface(
        "Computer camera uses the Harrowfield camera search, face engine and video recorder. Another available "
        "camera may be selected automatically. MP4 video and full face measurements are saved locally when "
        "recording is enabled. Estimates are not truth/deception results. Intel RealSense uses its existing, "
        "separate SDK path."));
    note->setWordWrap(true);
    note->setMaximumWidth(620);
    note->setMinimumHeight(110);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Installing the layout on the dialog makes it the parent of the controls created above, and
    // so their owner.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

CameraSettings CameraSettingsDialog::chosen() const
{
    // Starting from the stored copy keeps the fields that have no assignment below.
    CameraSettings s = m_base;
    s.cameraMode = cameraModeFromKey(m_mode->currentData().toString());
    s.cameraIndex = m_index->value();
    // Trimming matters because CameraSupport::start() demands an absolute path, and a leading
    // space would make it fail that test.
    s.pythonExecutable = m_python->text().trimmed();
    s.fpsLimit = m_fps->value();
    s.singleFace = m_singleFace->isChecked();
    s.debugOverlay = m_overlay->isChecked();
    s.dashboard = m_dashboard->isChecked();
    s.videoRecording = m_video->isChecked();
    s.enableTarnovelle = m_tarnovelle->isChecked();
    s.analysisPort = m_analysisPort->value();
    return s;
}

#pragma once

#include "camera/CameraSettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

// The camera settings form. It only edits a copy; the caller decides what to do on OK.
class CameraSettingsDialog : public QDialog
{
public:
    explicit CameraSettingsDialog(const CameraSettings& settings, QWidget* parent = nullptr);

    // The settings as the controls hold them (the live-data port and helper script unchanged).
    CameraSettings chosen() const;

    QComboBox* modeSelector() const { return m_mode; }
    QSpinBox* indexBox() const { return m_index; }
    QSpinBox* fpsBox() const { return m_fps; }
    QSpinBox* analysisPortBox() const { return m_analysisPort; }
    QLineEdit* pythonEdit() const { return m_python; }

private:
    CameraSettings m_base;
    QComboBox* m_mode = nullptr;
    QSpinBox* m_index = nullptr;
    QSpinBox* m_fps = nullptr;
    QCheckBox* m_singleFace = nullptr;
    QCheckBox* m_overlay = nullptr;
    QCheckBox* m_dashboard = nullptr;
    QCheckBox* m_video = nullptr;
    QCheckBox* m_tarnovelle = nullptr;
    QSpinBox* m_analysisPort = nullptr;
    QLineEdit* m_python = nullptr;
    QLineEdit* m_helper = nullptr;
};

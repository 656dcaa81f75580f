#pragma once

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// Chooses whether the next prepared session records room audio and with which microphone. It
// never opens, arms or starts a microphone: it lists them, takes the examiner's authorization
// confirmation and keeps an in-memory setup record.
class NativeAudioSetupDialog : public QDialog {
public:
    using InventoryProvider = std::function<QJsonArray()>;

    NativeAudioSetupDialog(InventoryProvider inventory, QWidget* parent = nullptr);

    void resetDeviceList();
    void updateControls();
    void refreshMicrophones();
    void keepSetup();

    // Empty until a setup was kept.
    QJsonObject keptSetup() const { return m_kept; }

    QComboBox* modeCombo() const { return m_mode; }
    QComboBox* deviceCombo() const { return m_device; }
    QComboBox* channelsCombo() const { return m_channels; }
    QComboBox* rateCombo() const { return m_rate; }
    QCheckBox* authorizationBox() const { return m_authorization; }
    QPushButton* keepButton() const { return m_keep; }
    QLabel* statusLabel() const { return m_status; }

private:
    void choicesChanged();

    InventoryProvider m_inventory;
    QComboBox* m_mode = nullptr;
    QComboBox* m_device = nullptr;
    QComboBox* m_channels = nullptr;
    QComboBox* m_rate = nullptr;
    QCheckBox* m_authorization = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_keep = nullptr;
    QLabel* m_status = nullptr;
    QJsonObject m_kept;
};

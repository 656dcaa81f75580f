/*
 * Lets the user turn room audio off or choose a microphone, channel count and sample rate, and
 * stores the result in m_kept as a JSON setup. The device list comes from the m_inventory
 * callback, which is called on refresh and again when a prepared setup is kept, not when the
 * dialog opens. Changing a choice or resetting the list clears both the authorization tick and
 * m_kept, so a tick applies to the exact choices on screen. updateControls derives what is enabled
 * from the current widgets and has to follow such changes.
 */
#include "classic/window/ui/NativeAudioSetupDialog.h"

#include "classic/window/RoomAudioSetup.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// Plain text format shows any markup characters in the text literally instead of letting QLabel
// detect rich text.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}

NativeAudioSetupDialog::NativeAudioSetupDialog(InventoryProvider inventory, QWidget* parent)
    : QDialog(parent), m_inventory(std::move(inventory))
{
    setObjectName(QStringLiteral("nativeAudioSetupDialog"));
    setWindowTitle(interfaceText("Room audio setup - not recording"));
    setLayoutDirection(uiLayoutDirection());
    setWindowModality(Qt::ApplicationModal);
    resize(620, 430);

    auto* layout = new QVBoxLayout(this);
    QLabel* notice = plainLabel(
        interfaceText("Development setup only. This window does NOT start or arm recording. Start Prepared requests "
                      "fresh session authorization before opening the selected microphone. Ordinary Start does not "
                      "record room audio."),
        this);
    notice->setStyleSheet(QStringLiteral("background:#fff0c2;padding:10px;"));
    layout->addWidget(notice);
    layout->addWidget(plainLabel(
        interfaceText("One microphone records the room mix, not separate examiner/examinee identities. Confirm "
                      "required recording authorization and both voices before any future capture. Nothing is "
                      "remembered as recording consent on reopening."),
        this));

    auto* form = new QFormLayout;
    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("nativeAudioMode"));
    // The order matters: updateControls and keepSetup test the index, with 0 for off and 1 for
    // prepare.
    m_mode->addItem(interfaceText("Off"));
    m_mode->addItem(interfaceText("Prepare microphone settings"));
    m_device = new QComboBox(this);
    m_device->setObjectName(QStringLiteral("nativeAudioDevice"));
    m_device->setLayoutDirection(Qt::LeftToRight);
    m_channels = new QComboBox(this);
    // The item data, not the translated text, is what keepSetup reads back: the channel count here
    // and the rate in hertz below.
    m_channels->addItem(interfaceText("Mono room mix"), 1);
    m_channels->addItem(interfaceText("Stereo input (not speaker separation)"), 2);
    m_rate = new QComboBox(this);
    m_rate->setLayoutDirection(Qt::LeftToRight);
    m_rate->addItem(QStringLiteral("44.1 kHz"), 44100);
    m_rate->addItem(QStringLiteral("48 kHz"), 48000);
    form->addRow(interfaceText("Room audio"), m_mode);
    form->addRow(interfaceText("Microphone"), m_device);
    form->addRow(interfaceText("Channels"), m_channels);
    form->addRow(interfaceText("PCM 16-bit sample rate"), m_rate);
    layout->addLayout(form);

    m_refresh = new QPushButton(interfaceText("Refresh microphone list (does not record)"), this);
    m_refresh->setObjectName(QStringLiteral("nativeAudioRefresh"));
    layout->addWidget(m_refresh);
    m_authorization = new QCheckBox(interfaceText("Required recording authorization confirmed (setup only)"), this);
    m_authorization->setObjectName(QStringLiteral("nativeAudioAuthorization"));
    layout->addWidget(m_authorization);
    m_status = plainLabel(interfaceText("Off. No microphone list has been requested and no microphone is open."), this);
    m_status->setObjectName(QStringLiteral("nativeAudioSetupStatus"));
    layout->addWidget(m_status);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_keep = buttons->addButton(interfaceText("Keep setup only"), QDialogButtonBox::AcceptRole);
    m_keep->setObjectName(QStringLiteral("nativeAudioKeep"));
    layout->addWidget(buttons);

    // Run before the connections below, so filling the list and clearing the tick trigger no
    // handlers during construction.
    resetDeviceList();
    updateControls();

    connect(m_refresh, &QPushButton::clicked, this, &NativeAudioSetupDialog::refreshMicrophones);
    connect(m_keep, &QPushButton::clicked, this, &NativeAudioSetupDialog::keepSetup);
    // The box's accepted signal is left unconnected on purpose of control flow: the keep button
    // goes to keepSetup, which calls accept() itself once its checks pass.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QComboBox* combo : {m_mode, m_device, m_channels, m_rate})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this](int) { choicesChanged(); });
    // A toggle just refreshes the controls. Sending it to choicesChanged would untick the box the
    // moment it was ticked.
    connect(m_authorization, &QCheckBox::toggled, this, [this](bool) { updateControls(); });
}

void NativeAudioSetupDialog::choicesChanged()
{
    // A confirmation given for one device, channel count or rate must not carry over to another.
    m_authorization->setChecked(false);
    m_kept = QJsonObject();
    updateControls();
}

// Leaves the list with its prompt alone, at index 0, so an index above 0 means a real device.
// Callers run updateControls afterwards.
void NativeAudioSetupDialog::resetDeviceList()
{
    // Clearing and refilling would otherwise fire choicesChanged part way through. What that
    // handler would reset is therefore reset by hand below.
    const bool blocked = m_device->blockSignals(true);
    m_device->clear();
    m_device->addItem(interfaceText("Select a microphone"));
    m_device->blockSignals(blocked);
    m_authorization->setChecked(false);
    m_kept = QJsonObject();
}

void NativeAudioSetupDialog::updateControls()
{
    const bool prepare = m_mode->currentIndex() == 1;
    for (QWidget* w : {static_cast<QWidget*>(m_device), static_cast<QWidget*>(m_channels),
                       static_cast<QWidget*>(m_rate), static_cast<QWidget*>(m_authorization)})
        w->setEnabled(prepare);
    // Off can be kept at once. Prepare needs a device beyond the prompt at index 0 and the tick:
    // device index 2 without the tick leaves the button disabled.
    m_keep->setEnabled(!prepare || (m_device->currentIndex() > 0 && m_authorization->isChecked()));
}

void NativeAudioSetupDialog::refreshMicrophones()
{
    // The old list is dropped before asking for a new one, so a failed request cannot leave stale
    // devices selectable.
    resetDeviceList();
    try {
        const QJsonArray inventory = m_inventory ? m_inventory() : QJsonArray();
        // Validation throws on a bad inventory and runs before any entry is added to the list.
        validateMicrophoneInventory(inventory);
        const bool blocked = m_device->blockSignals(true);
        for (const QJsonValue& entry : inventory) {
            const QJsonObject o = entry.toObject();
            // The id is stored as a double, the way JSON holds numbers, and keepSetup converts it
            // back to an integer. The prompt stays current, so the user has to pick a device
            // explicitly.
            m_device->addItem(o.value(QStringLiteral("label")).toString(), o.value(QStringLiteral("id")).toDouble());
        }
        m_device->blockSignals(blocked);
        m_status->setText(inventory.isEmpty()
                              ? interfaceText("No microphones listed. Nothing was opened.")
                              : interfaceText("List refreshed. Select explicitly; no microphone is open or armed."));
    } catch (const std::exception&) {
        // Returns to the bare prompt whatever the failure left behind.
        resetDeviceList();
        m_status->setText(interfaceText("Microphone list could not be verified. No device was selected or opened."));
    }
    updateControls();
}

// Accepts the dialog only with m_kept filled in. Each failed recheck leaves it open with the list
// reset and the tick cleared, so the user has to refresh, select and confirm again.
void NativeAudioSetupDialog::keepSetup()
{
    // Off needs neither a device nor a tick, so the inventory is not asked for.
    if (m_mode->currentIndex() == 0) {
        m_kept = offAudioSetup();
        accept();
        return;
    }
    // The same conditions that enable the button, tested again here so this method does not depend
    // on the button state.
    if (m_device->currentIndex() <= 0 || !m_authorization->isChecked())
        return;
    // Id and label are read before the recheck, because they identify the device as the user saw
    // it, and a reset would clear them.
    const qint64 id = qint64(m_device->currentData().toDouble());
    const QString label = m_device->currentText();
    QJsonArray inventory;
    try {
        // Devices can come and go after the last refresh, so a fresh inventory is fetched instead
        // of relying on the list on screen.
        inventory = m_inventory ? m_inventory() : QJsonArray();
        validateMicrophoneInventory(inventory);
    } catch (const std::exception&) {
        resetDeviceList();
        m_status->setText(interfaceText("Device recheck failed. Refresh and select again."));
        updateControls();
        return;
    }
    // Exactly one match is required. A count of 0 means the device is gone or changed, and 2 means
    // the choice is ambiguous; both are refused.
    if (inventory.size() > 256 || countMicrophoneMatches(inventory, id, label) != 1) {
        resetDeviceList();
        m_status->setText(interfaceText("Selected microphone changed or is ambiguous. Refresh and select again."));
        updateControls();
        return;
    }
    // Stored before accept(), so code that reacts to acceptance finds it filled in. Stereo at 48
    // kHz, for example, passes 2 and 48000.
    m_kept = preparedAudioSetup(id, label, m_channels->currentData().toInt(), m_rate->currentData().toInt());
    accept();
}

/*
 * Lets the user pick one device from a list and hands its index back through a pointer. The
 * chooser turns the labels into list rows in the same order, runs the dialog until it closes and
 * then reads the index, so a row number is also a label's index. The plain function does the same
 * with a default chooser.
 */
#include "classic/ui/DevicesList.h"

#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/ExecDialogRunner.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace ClassicDialogLook;

namespace {
const char contextDevicesList[] = "DevicesList";
}

// The pointer is kept and written by the button slots, so its target must outlive the dialog.
DevicesList::DevicesList(const QList<QByteArray> &descriptions, int *selectedIndexOut,
                         QWidget *parent, AskUser *ask)
    : QDialog(parent), selectedIndexOut(selectedIndexOut), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("DevicesList"));
    resize(400, 309);
    applyDialogLook(this, 12);
    setWindowTitle(formText(contextDevicesList, "Select device that you are going to work with."));
    auto *layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("listWidget"));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setLayoutDirection(Qt::LeftToRight);
    layout->addWidget(m_list);
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton(formText(contextDevicesList, "Select"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto *exit = new QPushButton(formText(contextDevicesList, "Cancel"), this);
    exit->setObjectName(QStringLiteral("exitButton"));
    exit->setAutoDefault(false);
    buttons->addWidget(ok);
    buttons->addWidget(exit);
    layout->addLayout(buttons);
    QMetaObject::connectSlotsByName(this);
    for (const QByteArray &description : descriptions)
        m_list->addItem(QString::fromUtf8(description));
    // The first device is preselected, so Enter accepts it straight away.
    if (!descriptions.isEmpty())
        m_list->setCurrentRow(0);
}

void DevicesList::on_okButton_clicked()
{
    *selectedIndexOut = m_list->currentRow();
    // currentRow() is -1 when no row is current; the dialog then stays open and asks for a choice.
    if (*selectedIndexOut >= 0) {
        closeQueued(this);
        return;
    }
    m_ask.inform(trInterface("Please, select device."));
}

void DevicesList::on_exitButton_clicked()
{
    *selectedIndexOut = -1;
    closeQueued(this);
}

int DevicesListChooser::chooseDevice(const QStringList &labels)
{
    QList<QByteArray> descriptions;
    for (const QString &label : labels)
        descriptions << label.toUtf8();
    // Closing by Escape or the close box runs neither button slot, so this starting value is what
    // reports that nothing was chosen.
    int index = -1;
    DevicesList dialog(descriptions, &index, nullptr, m_ask);
    ExecDialogRunner::orDefault(m_runner).exec(dialog);
    // With three labels, 0 to 2 pass through and 3 would become -1; a -1 from the dialog passes
    // unchanged.
    return index < labels.size() ? index : -1;
}

int chooseDeviceFromList(const QStringList &labels)
{
    DevicesListChooser chooser;
    return chooser.chooseDevice(labels);
}

/*
 * Holds small functions that create preconfigured widgets, read and set combo boxes by their
 * stored data, and turn the answer about unsaved input into a ReplaceInput.
 */
#include "workflow/exam/ui/TabWidgets.h"

#include "classic/AskUser.h"
#include "evidence/InterfaceText.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QTableWidgetItem>

QScrollArea *scrollPane(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the content and deletes it with itself.
    scroll->setWidget(content);
    return scroll;
}

QLabel *infoLabel(const char *styleSheet, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (styleSheet)
        label->setStyleSheet(QString::fromLatin1(styleSheet));
    return label;
}

QTableWidgetItem *readOnlyCell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

QString comboCode(const QComboBox *combo)
{
    // An item with an empty code still has valid data and yields the empty code, not its label.
    const QVariant data = combo->currentData(Qt::UserRole);
    return data.isValid() ? data.toString() : combo->currentText();
}

void selectId(QComboBox *combo, int id)
{
    // findData gives -1 for an unknown id; setting that index would clear the selection.
    const int index = combo->findData(id, Qt::UserRole);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

ReplaceInput askBeforeReplacingInput(AskUser &ask, QWidget *parent, const QString &title)
{
    switch (ask.askSaveDiscardCancelOver(
        parent, title,
        trInterface("This form holds unsaved input. Save it before another record is shown? Discard loses it."))) {
    case AskUser::SaveChoice::Save:
        return ReplaceInput::Save;
    case AskUser::SaveChoice::Discard:
        return ReplaceInput::Discard;
    // Cancel leaves the switch for the Keep below, so any answer but Save or Discard leaves the
    // input alone.
    case AskUser::SaveChoice::Cancel:
        break;
    }
    return ReplaceInput::Keep;
}

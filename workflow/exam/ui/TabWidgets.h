#pragma once

#include <QPushButton>
#include <QString>

#include <initializer_list>

class QComboBox;
class QLabel;
class QScrollArea;
class QTableWidgetItem;
class QWidget;

// Small widget helpers the exam tabs build their forms with.

// `content` in a frameless scroll area that resizes it, so that a splitter pane can shrink.
QScrollArea *scrollPane(QWidget *content, QWidget *parent);

// A word-wrapped plain-text label; `styleSheet` null leaves the style alone.
QLabel *infoLabel(const char *styleSheet, QWidget *parent);

// A table cell the user cannot edit.
QTableWidgetItem *readOnlyCell(const QString &text);

// The code of the chosen item, or the typed text when the item carries none.
QString comboCode(const QComboBox *combo);

// Selects the item carrying `id`; keeps the selection when no item does.
void selectId(QComboBox *combo, int id);

// A tab's button, its object name and the slot a click runs.
template <typename Tab>
struct NamedButton
{
    QPushButton *button;
    const char *name;
    void (Tab::*slot)();
};

template <typename Tab>
void connectNamedButtons(Tab *tab, std::initializer_list<NamedButton<Tab>> buttons)
{
    for (const NamedButton<Tab> &b : buttons) {
        b.button->setObjectName(QString::fromLatin1(b.name));
        QObject::connect(b.button, &QPushButton::clicked, tab, b.slot);
    }
}

class AskUser;

// Before a tab shows another record in a form that holds typed input: Save, Discard or Cancel,
// asked over `parent` under the tab's `title`.
enum class ReplaceInput { Save, Discard, Keep };
ReplaceInput askBeforeReplacingInput(AskUser &ask, QWidget *parent, const QString &title);

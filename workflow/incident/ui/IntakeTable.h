#pragma once

#include "classic/AskUser.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QVariant>

class QTableWidget;

// What the intake tabs share: their read-only tables and the one modal run of an editor.

// A read-only table, left to right in every language: whole rows, one at a time, no edit
// triggers, last section stretched.
QTableWidget *makeIntakeTable(QWidget *parent, const QStringList &headers);
// A plain cell with its editable flag cleared; `data` goes under Qt::UserRole when valid.
void setIntakeCell(QTableWidget *table, int row, int column, const QString &text,
                   const QVariant &data = QVariant());

// Builds an editor with `make`, loads it with `load`, runs it once through `ask` and, when it
// was accepted, reads it with `read`; the editor is destroyed afterwards. True only when the
// editor was accepted and `caller` still exists: a handler may have closed the caller while the
// editor ran, and then nothing more may be done.
template <typename Dialog, typename Make, typename Load, typename Read>
bool runIntakeEditor(AskUser &ask, QWidget *caller, Make make, Load load, Read read)
{
    QPointer<QWidget> callerAlive(caller);
    QPointer<Dialog> dialog(make());
    load(*dialog);
    const int result = ask.runDialog(*dialog);
    const bool accepted = result == QDialog::Accepted && dialog && callerAlive;
    if (accepted)
        read(*dialog);
    delete dialog.data();
    return accepted;
}

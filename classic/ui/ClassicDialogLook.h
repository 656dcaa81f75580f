#pragma once

#include <QString>

#include <functional>

class QAbstractItemView;
class QLabel;
class QObject;
class QTableWidget;
class QTimer;
class QWidget;

// What every classic dialog shares: its form texts, its direction and its table look.
namespace ClassicDialogLook {
// A form text of `context`, with the disambiguation "kestrilon-interface-1".
QString formText(const char *context, const char *text);
// The interface language's direction, a point size and the English (United States) locale.
void applyDialogLook(QWidget *dialog, int pointSize);
// Whole rows, one at a time, not editable, left to right.
void prepareItemView(QAbstractItemView *view);
// The catalogue tables: alternating rows, wrap, 34-pixel rows, header sections 30..75.
void prepareCatalogueTable(QTableWidget *table);
void closeQueued(QWidget *dialog);
// The note under a list that tells it was cut (plain text), hidden while there is nothing to tell.
QLabel *cutNoteLabel(QWidget *parent, const char *objectName);
// The note of a list as read: shown with `text` when the list was cut, hidden when `text` is empty.
void showCutNote(QLabel *note, const QString &text);
// A single-shot timer of `parent` that runs `search` once typing has paused: a search runs over the
// whole table, so it waits for a pause rather than run at every key. Started at each change.
QTimer *typingPause(QObject *parent, std::function<void()> search);
}

/*
 * Shared helpers that give the classic dialogs one look and one way of closing, searching and
 * reporting a cut list. They keep no state: each call changes the widget it is handed or makes a
 * child of the parent passed in, which then owns it. Catalogue tables build on the plain item view
 * settings, so those rules hold for both.
 */
#include "classic/ui/ClassicDialogLook.h"

#include "evidence/InterfaceLanguage.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QTableWidget>
#include <QTimer>

namespace ClassicDialogLook {

QString formText(const char *context, const char *text)
{
    // The context, text and disambiguation together form the lookup key; when no translation
    // matches, Qt returns the text itself.
    return QCoreApplication::translate(context, text, "kestrilon-interface-1");
}

void applyDialogLook(QWidget *dialog, int pointSize)
{
    dialog->setLayoutDirection(uiLayoutDirection());
    QFont font = dialog->font();
    font.setPointSize(pointSize);
    dialog->setFont(font);
    dialog->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
}

void prepareItemView(QAbstractItemView *view)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Set on the view itself, this overrides the direction it would inherit from the dialog.
    view->setLayoutDirection(Qt::LeftToRight);
}

void prepareCatalogueTable(QTableWidget *table)
{
    prepareItemView(table);
    table->setAlternatingRowColors(true);
    table->setWordWrap(true);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(34);
    table->horizontalHeader()->setMinimumSectionSize(30);
    table->horizontalHeader()->setDefaultSectionSize(75);
}

void closeQueued(QWidget *dialog)
{
    // Queued, so the close runs from the event loop after the calling slot has returned.
    QMetaObject::invokeMethod(dialog, "close", Qt::QueuedConnection);
}

QLabel *cutNoteLabel(QWidget *parent, const char *objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    label->hide();
    return label;
}

void showCutNote(QLabel *note, const QString &text)
{
    note->setText(text);
    note->setVisible(!text.isEmpty());
}

QTimer *typingPause(QObject *parent, std::function<void()> search)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    // Starting a running timer restarts it: keys at 0, 100 and 200 ms give one search at about 450
    // ms.
    timer->setInterval(250);
    QObject::connect(timer, &QTimer::timeout, parent, std::move(search));
    return timer;
}

}

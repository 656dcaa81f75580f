/*
 * Turns a person profile held as JSON into read-only labels and a table of facts. The table's rows
 * come from the fixed key list and not from the profile, so a fact the profile lacks still has its
 * row. The view keeps no copy of the profile: each showProfile call wipes what was shown and
 * builds it anew. A helper wraps the view in a dialog with a Close button for callers that need a
 * separate window.
 */
#include "workflow/incident/ui/PersonProfileView.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/handoff/identity/PersonMasterStore.h"
#include "workflow/shell/PersonFactLabels.h"
#include "classic/ui/CellTextDirection.h"
#include "evidence/SentenceIsolates.h"

#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Plain text matters because these labels show values from the profile, which must appear as
// written and not as markup.
QLabel *plainLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The tooltip repeats the full text, since the stretched columns can cut a long value short. Only
// the editable flag is removed, so the cell can still be selected.
QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setToolTip(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}

PersonProfileView::PersonProfileView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("personProfileView"));
    setLayoutDirection(uiLayoutDirection());
    identity = plainLabel("profileIdentity", this);
    provenance = plainLabel("profileProvenance", this);
    notice = plainLabel("profileNotice", this);
    facts = new QTableWidget(0, 4, this);
    facts->setObjectName(QStringLiteral("personProfileFacts"));
    facts->setHorizontalHeaderLabels({trInterface("Value"), trInterface("Status"),
                                      trInterface("Source"), trInterface("Purpose")});
    followLayoutDirection(facts);
    facts->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    facts->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    facts->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(identity);
    layout->addWidget(provenance);
    layout->addWidget(notice);
    layout->addWidget(facts, 1);
}

PersonProfileView::~PersonProfileView() = default;

void PersonProfileView::showProfile(const QJsonObject &profile)
{
    // Removing the rows also deletes their items, so nothing of the former person remains if the
    // new profile is empty.
    facts->setRowCount(0);
    identity->clear();
    provenance->clear();
    notice->clear();
    if (profile.isEmpty())
        return;

    const int revision = profile.value(QStringLiteral("revision")).toInt();
    identity->setText(interfaceTextArgs(
        "Person %1 | profile revision %2",
        {leftToRightValue(profile.value(QStringLiteral("person_uuid")).toString()), QString::number(revision)}));
    // The provenance line appears only when the profile has a saved_at entry; otherwise the label
    // stays empty.
    if (profile.contains(QStringLiteral("saved_at")))
        provenance->setText(interfaceTextArgs(
            "Saved at %1 UTC | account %2",
            {leftToRightValue(profile.value(QStringLiteral("saved_at")).toString()),
             leftToRightValue(profile.value(QStringLiteral("saved_by_account_uuid")).toString())}));
    QString noticeText = trInterface("Read-only sourced facts. Reported is not verified. No "
                                     "examination or question text is changed.");
    // A profile without latest_revision gives 0 here, so no newer revision is announced. With
    // revision 2 and latest 5, the notice gains a second line that names 5.
    const int latest = profile.value(QStringLiteral("latest_revision")).toInt();
    if (revision < latest)
        noticeText += QLatin1Char('\n')
            + interfaceTextArgs("A newer profile revision (%1) exists. This case still uses its "
                                "pinned revision.",
                                {QString::number(latest)});
    notice->setText(noticeText);

    const QStringList keys = personFactKeys();
    const QStringList statuses = personFactStatuses();
    const QStringList statusLabels = personFactStatusLabel();
    const QJsonObject factObject = profile.value(QStringLiteral("facts")).toObject();
    // The rows must exist before the vertical labels are set, because the table applies labels
    // only to rows it has.
    facts->setRowCount(keys.size());
    facts->setVerticalHeaderLabels(personFactLabel());
    for (int row = 0; row < keys.size(); ++row) {
        // A missing fact becomes an empty object, which leaves the four cells of its row blank.
        const QJsonObject fact = factObject.value(keys.at(row)).toObject();
        const QString status = fact.value(QStringLiteral("status")).toString();
        // Statuses and their labels are matched by position. A status not in the list gives -1 and
        // is shown as its raw code instead of being hidden.
        const int statusIndex = statuses.indexOf(status);
        facts->setItem(row, 0, cell(fact.value(QStringLiteral("value")).toString()));
        facts->setItem(row, 1, cell(statusIndex >= 0 ? statusLabels.value(statusIndex) : status));
        facts->setItem(row, 2, cell(fact.value(QStringLiteral("source")).toString()));
        facts->setItem(row, 3, cell(fact.value(QStringLiteral("purpose")).toString()));
    }
}

// Builds and fills the dialog but doesn't show it. Nothing here sets it to delete itself on
// closing, so it lives until the caller or its parent deletes it.
QDialog *makePersonProfileDialog(const QJsonObject &profile, const QString &objectName, const QString &title,
                                 Qt::Alignment closeAlignment, QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setLayoutDirection(uiLayoutDirection());
    dialog->resize(1000, 680);
    auto *view = new PersonProfileView(dialog);
    view->showProfile(profile);
    auto *close = new QPushButton(trInterface("Close"), dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(view, 1);
    layout->addWidget(close, 0, closeAlignment);
    return dialog;
}

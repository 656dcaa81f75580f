#pragma once

#include "RecordingAskUser.h"

#include <QStringList>

// The office pages' recording double, also answering the template choice: "item|<title>|<label>"
// is written down, and `itemAnswer` is chosen unless `itemCancelled`.
class IntakeAskUser : public RecordingAskUser
{
public:
    QString itemAnswer;
    bool itemCancelled = false;
    QStringList offeredItems;
    int offeredCurrent = -1;

    bool askChoiceOver(QWidget *parent, const QString &title, const QString &label,
                        const QStringList &items, int current, QString &chosen) override;

    // Entries of `asked` that start with `kind` + "|".
    QStringList askedOf(const QString &kind) const;
};

#pragma once

#include "NoteTakingAskUser.h"

#include <QStringList>
#include <QWidget>

#include <functional>

// Answers the administration pages' questions without a person and writes down what they showed:
// "<kind>|<title>|<text>" per call, in order.
class AdminPagesAskUser : public NoteTakingAskUser
{
public:
    // The text input's answer; cancelled when not set.
    bool textAccepted = false;
    QString textAnswer;
    // The save chooser's answer; empty means cancelled. `onAsk` runs while a question is "open".
    QString saveAnswer;
    std::function<void()> onAsk;

    bool askTextOver(QWidget *, const QString &title, const QString &label, const QString &initialText, bool multiLine,
                     QString &text) override
    {
        asked << QStringLiteral("text|") + title + QLatin1Char('|') + label + QLatin1Char('|') + initialText
                     + (multiLine ? QStringLiteral("|multi") : QStringLiteral("|single"));
        if (onAsk)
            onAsk();
        text = textAnswer;
        return textAccepted;
    }
    bool chooseSaveFileOver(QWidget *, const QString &title, const QString &suggested, const QString &filter,
                            QString &chosen) override
    {
        asked << QStringLiteral("save|") + title + QLatin1Char('|') + suggested + QLatin1Char('|') + filter;
        if (onAsk)
            onAsk();
        chosen = saveAnswer;
        return !saveAnswer.isEmpty();
    }
};

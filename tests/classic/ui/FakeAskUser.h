#pragma once

#include "classic/AskUser.h"

#include <QStringList>
#include <functional>

// Records every question and answers from preset replies.
class FakeAskUser : public AskUser
{
public:
    void warn(const QString &text) override { warnings << text; }
    void inform(const QString &text) override { messages << text; }
    bool confirm(const QString &text) override
    {
        confirmations << text;
        return confirmAnswer;
    }
    bool chooseFolder(const QString &current, QString &chosen) override
    {
        folderRequests << current;
        if (folderAnswer.isEmpty())
            return false;
        chosen = folderAnswer;
        return true;
    }

    QStringList warnings;
    QStringList messages;
    QStringList confirmations;
    QStringList folderRequests;
    bool confirmAnswer = true;
    QString folderAnswer;
};

// Runs `action` on the next modal dialog once it is open (call before the click that opens it).
void onNextModal(const std::function<void(QWidget *)> &action);
// Clicks the named button of a widget.
void clickButton(QWidget *widget, const char *name);

#pragma once

#include "classic/AskUser.h"

// The classic dialogs' boxes: no parent, no title, the window icon ":/main/res/Mendoray.ico",
// one default button; the folder chooser is a parentless directory dialog.
class MessageBoxAskUser : public AskUser
{
public:
    void warn(const QString &text) override;
    void inform(const QString &text) override;
    bool confirm(const QString &text) override;
    bool chooseFolder(const QString &current, QString &chosen) override;

    // The shared instance the dialogs use when they are given none.
    static AskUser &instance();
    // `ask` when given, else the shared instance.
    static AskUser &orDefault(AskUser *ask);
};

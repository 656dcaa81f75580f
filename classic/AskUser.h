#pragma once

#include <QString>

// Everything the classic dialogs ask of the user outside their own window: message boxes and
// the folder chooser. Tests answer it; the program uses MessageBoxAskUser.
class AskUser
{
public:
    virtual ~AskUser() = default;
    // A warning box without title; returns when it is dismissed.
    virtual void warn(const QString &text) = 0;
    // A plain message box without title.
    virtual void inform(const QString &text) = 0;
    // Yes/No question; true for Yes.
    virtual bool confirm(const QString &text) = 0;
    // A folder chooser opened on `current`; false when cancelled.
    virtual bool chooseFolder(const QString &current, QString &chosen) = 0;
};

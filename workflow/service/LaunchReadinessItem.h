#pragma once

#include <QString>

// One line of the launch checklist of an examination.
struct LaunchReadinessItem
{
    QString key;
    QString title;
    QString state; // "ready", "warning" or "blocked"
    QString message;
    bool overrideRequired = false; // exactly the "warning" items
};

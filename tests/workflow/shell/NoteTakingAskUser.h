#pragma once

#include "classic/AskUser.h"

#include <QString>
#include <QStringList>

// Answers the plain boxes without a person and writes down what was shown: "<kind>|<title>|<text>"
// per call, in order. Confirmations are declined and no folder is chosen; the doubles of the office
// pages build on it for the questions they answer.
class NoteTakingAskUser : public AskUser
{
public:
    QStringList asked;

    void warn(const QString &text) override { asked << QStringLiteral("warn||") + text; }
    void inform(const QString &text) override { asked << QStringLiteral("inform||") + text; }
    bool confirm(const QString &text) override
    {
        asked << QStringLiteral("confirm||") + text;
        return false;
    }
    bool chooseFolder(const QString &, QString &) override { return false; }
    void warnOver(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("warn|") + title + QLatin1Char('|') + text;
    }
    void informOver(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("inform|") + title + QLatin1Char('|') + text;
    }
};

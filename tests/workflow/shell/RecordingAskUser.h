#pragma once

#include "classic/AskUser.h"

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;

// Answers every box and question of the office pages from the test, and writes down what was
// asked: "<kind>|<title>|<text>" per call, in order.
class RecordingAskUser : public AskUser
{
public:
    QStringList asked;
    bool discardAnswer = false;
    bool yesAnswer = false;
    // Runs a nested dialog in place of exec(); without one the dialog counts as rejected.
    std::function<int(QDialog &)> dialogAnswer;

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
    bool confirmDiscardOver(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("discard|") + title + QLatin1Char('|') + text;
        return discardAnswer;
    }
    bool confirmYesCancelOver(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("yes|") + title + QLatin1Char('|') + text;
        return yesAnswer;
    }
    int runDialog(QDialog &dialog) override
    {
        asked << QStringLiteral("dialog||");
        return dialogAnswer ? dialogAnswer(dialog) : 0;
    }
};

#pragma once

#include "NoteTakingAskUser.h"

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;

// Answers every box and question of the office pages from the test, and writes down what was
// asked: "<kind>|<title>|<text>" per call, in order.
class RecordingAskUser : public NoteTakingAskUser
{
public:
    bool discardAnswer = false;
    bool yesAnswer = false;
    // Runs a nested dialog in place of exec(); without one the dialog counts as rejected.
    std::function<int(QDialog &)> dialogAnswer;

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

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
    SaveChoice saveChoice = SaveChoice::Cancel;
    SaveChoice askSaveDiscardCancelOver(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("save|") + title + QLatin1Char('|') + text;
        return saveChoice;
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

// Answers the text questions in order from `texts` (a null text, or none left, cancels) besides
// recording every box as RecordingAskUser does; `whileAsking` runs while the question is open.
class TextAnswersAskUser : public RecordingAskUser
{
public:
    QStringList texts;
    std::function<void()> whileAsking;

    bool askTextOver(QWidget *, const QString &title, const QString &label, const QString &, bool multiLine,
                     QString &text) override
    {
        asked << QStringLiteral("text|%1|%2|%3").arg(title, label, multiLine ? "multi" : "single");
        if (whileAsking)
            whileAsking();
        if (texts.isEmpty())
            return false;
        const QString answer = texts.takeFirst();
        if (answer.isNull())
            return false;
        text = answer;
        return true;
    }
};

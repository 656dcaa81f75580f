#pragma once

#include "classic/AskUser.h"

#include <QStringList>
#include <QWidget>

#include <functional>

// Answers the queue pages' questions without a person and records what they showed.
class QueuePagesAskUser : public AskUser
{
public:
    struct Shown
    {
        QString kind; // "warning" or "information"
        QWidget *parent = nullptr;
        QString title;
        QString text;
    };

    QVector<Shown> shown;
    // The save chooser's answer; empty means cancelled. `onChoose` runs while the chooser is "open".
    QString saveAnswer;
    std::function<void()> onChoose;
    QString chooserTitle;
    QString chooserSuggested;
    QString chooserFilter;
    // Runs while the print preview is "open"; the dialog has not been shown.
    std::function<void(QDialog &)> onPreview;
    int previews = 0;

    void warn(const QString &text) override;
    void inform(const QString &text) override;
    bool confirm(const QString &text) override;
    bool chooseFolder(const QString &current, QString &chosen) override;
    void warnOver(QWidget *parent, const QString &title, const QString &text) override;
    void informOver(QWidget *parent, const QString &title, const QString &text) override;
    bool chooseSaveFileOver(QWidget *parent, const QString &title, const QString &suggested,
                          const QString &filter, QString &chosen) override;
    void runPrintPreview(QDialog &preview) override;
};

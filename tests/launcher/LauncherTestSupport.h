#pragma once

// The launcher under test: an AskUser that records every question and answers it from a script
// (an answer may run code first), and helpers that look at written files with outside tools.

#include "classic/AskUser.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

namespace LauncherTest {

struct Question
{
    QString kind; // choice, save, critical, warn, inform, yesno, other
    QString title;
    QString text; // the label of a choice, the filter of a save chooser
    QStringList items{};
    int current = -1;
    QString folder{};
};

struct Reply
{
    bool accept = false;
    QString value;
    std::function<void()> before{};
};

class ScriptedAsk : public AskUser
{
public:
    std::vector<Question> asked;
    std::deque<Reply> script; // consumed in order; an empty script cancels every question

    void answer(bool accept, const QString &value = QString(), std::function<void()> before = {})
    {
        script.push_back(Reply{accept, value, std::move(before)});
    }
    QStringList kinds() const;

    void warn(const QString &text) override;
    void inform(const QString &text) override;
    bool confirm(const QString &text) override;
    bool chooseFolder(const QString &current, QString &chosen) override;
    bool askChoiceOver(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                       int current, QString &chosen) override;
    bool chooseSaveFileOver(QWidget *parent, const QString &title, const QString &suggested, const QString &filter,
                            QString &chosen) override;
    void critical(const QString &title, const QString &text) override;
    int runDialog(QDialog &dialog) override;

private:
    Reply record(const Question &question);
};

// The lower-case hex digest sha256sum prints for the file; empty when it cannot be read.
QString sha256sum(const QString &path);
// The trimmed standard output of sqlite3 running `sql` on the database (read-only).
QString sqlite(const QString &database, const QString &sql);

}

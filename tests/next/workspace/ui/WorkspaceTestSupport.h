#pragma once

// The workspace window under test: a data folder, a database with a small scene, and an AskUser
// that records every question and answers it from a script. An answer may run code first, so a
// test can switch the exam, start other work or destroy the window from inside a question.

#include "classic/AskUser.h"
#include "tests/next/StoreTestSupport.h"

#include "next/workspace/ui/Workspace.h"

#include <QDialog>
#include <QJsonObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

namespace WorkspaceTest {

using KestrilonNext::Workspace;

// One question the window asked.
struct Question
{
    QString kind; // warn, inform, discard, yesno, text, choice, open, save, critical, dialog
    QString objectName;
    QString title;
    QString text;
    QString okCaption{};
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    QStringList items{};
};

// A scripted answer: `accept` for yes/discard/accepted dialogs; `value` the text, choice or path.
struct Reply
{
    bool accept = false;
    QString value;
    std::function<void()> before; // runs inside the question, before it answers
};

class ScriptedAsk : public AskUser
{
public:
    std::vector<Question> asked;
    std::deque<Reply> script; // consumed in order; an empty script cancels every question

    void warn(const QString &text) override { record({"warn", {}, {}, text}); }
    void inform(const QString &text) override { record({"inform", {}, {}, text}); }
    bool confirm(const QString &text) override { return record({"yesno", {}, {}, text}).accept; }
    bool chooseFolder(const QString &, QString &) override { return false; }
    void warnNamedOver(QWidget *, const QString &objectName, const QString &title, const QString &text) override
    {
        record({"warn", objectName, title, text});
    }
    void informNamedOver(QWidget *, const QString &objectName, const QString &title, const QString &text,
                         const QString &okCaption, Qt::LayoutDirection direction) override
    {
        Question q{"inform", objectName, title, text};
        q.okCaption = okCaption;
        q.direction = direction;
        record(q);
    }
    bool confirmDiscardNamedOver(QWidget *, const QString &objectName, const QString &title,
                                 const QString &text) override
    {
        return record({"discard", objectName, title, text}).accept;
    }
    bool confirmYesNoOver(QWidget *, const QString &title, const QString &text) override
    {
        return record({"yesno", {}, title, text}).accept;
    }
    bool askTextOver(QWidget *, const QString &title, const QString &label, const QString &initialText, bool,
                     QString &text) override
    {
        Question q{"text", {}, title, label};
        q.items = QStringList{initialText};
        const Reply a = record(q);
        if (a.accept)
            text = a.value;
        return a.accept;
    }
    bool askChoiceOver(QWidget *, const QString &title, const QString &label, const QStringList &items, int,
                       QString &chosen) override
    {
        Question q{"choice", {}, title, label};
        q.items = items;
        const Reply a = record(q);
        if (a.accept)
            chosen = a.value;
        return a.accept;
    }
    bool chooseOpenFileOver(QWidget *, const QString &title, const QString &, const QString &filter,
                            QString &chosen) override
    {
        const Reply a = record({"open", {}, title, filter});
        if (a.accept)
            chosen = a.value;
        return a.accept;
    }
    bool chooseSaveFileOver(QWidget *, const QString &title, const QString &, const QString &filter,
                            QString &chosen) override
    {
        const Reply a = record({"save", {}, title, filter});
        if (a.accept)
            chosen = a.value;
        return a.accept;
    }
    void critical(const QString &title, const QString &text) override { record({"critical", {}, title, text}); }
    int runDialog(QDialog &dialog) override
    {
        const Reply a = record({"dialog", dialog.objectName(), dialog.windowTitle(), {}});
        return a.accept ? QDialog::Accepted : QDialog::Rejected;
    }

    // The texts of the questions of one kind, in order.
    QStringList texts(const QString &kind) const
    {
        QStringList list;
        for (const Question &q : asked)
            if (q.kind == kind)
                list << q.text;
        return list;
    }
    void answer(bool accept, const QString &value = QString(), std::function<void()> before = {})
    {
        script.push_back(Reply{accept, value, std::move(before)});
    }

private:
    Reply record(const Question &question)
    {
        asked.push_back(question);
        if (script.empty())
            return Reply{};
        Reply a = script.front();
        script.pop_front();
        if (a.before)
            a.before();
        return a;
    }
};

// A development workspace over a fresh database.
struct Bench
{
    StoreTest::Folders folders;
    QString path;
    ScriptedAsk ask;
    std::unique_ptr<Workspace> window;

    explicit Bench(int hostingMode = 0) : path(folders.path(QStringLiteral("case.ksnext")))
    {
        window = std::make_unique<Workspace>(path, nullptr, hostingMode, true, KestrilonNext::StoreAccessGuard(),
                                             KestrilonNext::StoreOfficePolicy(), 0, &ask);
    }
    // Reopens the window on the existing database (after records were written through it).
    void reopen(int hostingMode = 0)
    {
        window.reset();
        window = std::make_unique<Workspace>(path, nullptr, hostingMode, false, KestrilonNext::StoreAccessGuard(),
                                             KestrilonNext::StoreOfficePolicy(), 0, &ask);
    }
    KestrilonNext::Store &store() { return window->store(); }
    QString sql(const QString &query) const { return StoreTest::sqlite(path, query); }
};

// Widgets of the window by object name; fails the test when absent.
template <typename T>
T *child(QWidget *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// Selects the entry whose data is `id` in the named selector (as the examiner would).
void selectById(QWidget *window, const QString &selector, const QString &id);

// Clicks the push button with the given text.
void clickButton(QWidget *window, const QString &text);

// The case, examinee and exam of StoreTest::makeScene, with `questions` manual drafts.
StoreTest::Scene addScene(KestrilonNext::Store &store, int questions = 2);

}

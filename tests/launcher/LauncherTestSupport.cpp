/*
 * Answers the launcher's questions from a script without opening a window, and inspects written
 * files by running outside programs. The question methods pack their arguments into a Question and
 * pass it to record, which logs it in asked and takes the next Reply from script. Replies are
 * matched by order alone: a warning uses one up just as a choice does, so a test must queue them
 * in the order the questions come.
 */
#include "LauncherTestSupport.h"
#include "tests/SqliteShell.h"

#include <QDialog>

namespace LauncherTest {

QStringList ScriptedAsk::kinds() const
{
    QStringList list;
    for (const Question &q : asked)
        list << q.kind;
    return list;
}

void ScriptedAsk::warn(const QString &text)
{
    record({QStringLiteral("warn"), {}, text});
}

void ScriptedAsk::inform(const QString &text)
{
    record({QStringLiteral("inform"), {}, text});
}

bool ScriptedAsk::confirm(const QString &text)
{
    return record({QStringLiteral("yesno"), {}, text}).accept;
}

bool ScriptedAsk::chooseFolder(const QString &, QString &)
{
    // Refuses whatever the reply says, though a queued reply is still used up.
    record({QStringLiteral("other"), {}, {}});
    return false;
}

bool ScriptedAsk::askChoiceOver(QWidget *parent, const QString &title, const QString &label,
                                const QStringList &items, int current, QString &chosen)
{
    Question q{QStringLiteral("choice"), title, label, items, current};
    if (parent)
        q.kind = QStringLiteral("choice-with-parent");
    const Reply a = record(q);
    // On a cancelled question the caller's chosen keeps its old value.
    if (a.accept)
        chosen = a.value;
    return a.accept;
}

bool ScriptedAsk::chooseSaveFileOver(QWidget *parent, const QString &title, const QString &suggested,
                                     const QString &filter, QString &chosen)
{
    Question q{QStringLiteral("save"), title, filter};
    q.folder = suggested;
    if (parent)
        q.kind = QStringLiteral("save-with-parent");
    const Reply a = record(q);
    if (a.accept)
        chosen = a.value;
    return a.accept;
}

void ScriptedAsk::critical(const QString &title, const QString &text)
{
    record({QStringLiteral("critical"), title, text});
}

int ScriptedAsk::runDialog(QDialog &dialog)
{
    return record({QStringLiteral("dialog"), dialog.windowTitle(), {}}).accept ? QDialog::Accepted
                                                                              : QDialog::Rejected;
}

Reply ScriptedAsk::record(const Question &question)
{
    asked.push_back(question);
    if (script.empty())
        return Reply{};
    // Copied and removed before the hook runs, since before() may itself raise a question or queue
    // answers and must find the script already moved on.
    Reply a = script.front();
    script.pop_front();
    if (a.before)
        a.before();
    return a;
}

QString sha256sum(const QString &path)
{
    QProcess process;
    // The "--" keeps a path that begins with a dash from being read as an option.
    process.start(QStringLiteral("sha256sum"), {QStringLiteral("--"), path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QString();
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

QString sqlite(const QString &database, const QString &sql)
{
    return sqliteshell::query(database, sql, {QStringLiteral("-batch"), QStringLiteral("-readonly")});
}

}

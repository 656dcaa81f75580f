/*
 * Checks which process group a ChildProcess and its descendants belong to, and that they die when
 * killed, when their owner is destroyed or when the starting thread ends. The tests start real
 * shells and sleeps, then look them up in the process list and under /proc, which ties them to
 * Linux. Each test starts its own processes, so they can run in any order.
 */
#include "platform/ChildProcess.h"
#include "platform/RunningProcesses.h"

#include <QFile>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace {

// Alive means listed and not a zombie waiting for a parent that may never reap it.
bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself hold spaces or brackets, so the last ')' is the one that
    // ends it. In "42 (sh) S 1" it is at index 6 and the state letter at 8. An empty read gives -1
    // and counts as not alive.
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// An unlisted pid yields a default-constructed entry, not an error; callers notice only by
// comparing its fields.
RunningProcess find(qint64 pid)
{
    for (const RunningProcess& p : runningProcesses())
        if (p.pid == pid)
            return p;
    return {};
}

QVector<RunningProcess> childrenOf(qint64 pid)
{
    QVector<RunningProcess> out;
    for (const RunningProcess& p : runningProcesses())
        if (p.parentPid == pid)
            out.append(p);
    return out;
}

// Starts a shell that starts a grandchild and waits for it; returns the grandchild's pid.
qint64 startShellWithGrandchild(ChildProcess* child)
{
    // The '&' and wait keep the shell alive as the parent. With a plain "sleep 60" some shells
    // replace themselves with the command, and there would be no grandchild.
    child->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60 & wait")});
    if (!child->waitForStarted(-1))
        return 0;
    QVector<RunningProcess> grand;
    for (int i = 0; i < 3000 && grand.isEmpty(); ++i) { // up to half a minute on a loaded machine
        QThread::msleep(10);
        grand = childrenOf(child->processId());
    }
    return grand.isEmpty() ? 0 : grand.first().pid;
}

}

class tst_ChildProcess : public QObject
{
    Q_OBJECT
private slots:
    void childLeadsItsOwnGroupWithItsChildren()
    {
        ChildProcess child;
        const qint64 grandchild = startShellWithGrandchild(&child);
        QVERIFY(grandchild > 0);
        const RunningProcess shell = find(child.processId());
        QCOMPARE(shell.parentPid, qint64(::getpid()));
        // A group's leader is the process whose pid equals the group id. The next check matters
        // because killing a group shared with the test would end the test too.
        QCOMPARE(shell.processGroup, child.processId());
        QVERIFY(shell.processGroup != qint64(::getpgrp()));
        QCOMPARE(find(grandchild).processGroup, child.processId());
        QVERIFY(child.killGroupAndWait(5000));
    }

    void destroyingTheOwnerKillsTheWholeGroup()
    {
        auto* child = new ChildProcess;
        const qint64 grandchild = startShellWithGrandchild(child);
        QVERIFY(grandchild > 0);
        const qint64 shell = child->processId();
        delete child;
        // Checked at once, without retrying: the child must be gone when the destructor returns.
        // The grandchild is not ours to wait for, so its end is polled.
        QVERIFY(!alive(shell));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(grandchild), 30000);
    }

    void killGroupReachesTheGrandchild()
    {
        ChildProcess child;
        const qint64 grandchild = startShellWithGrandchild(&child);
        QVERIFY(grandchild > 0);
        QVERIFY(child.killGroupAndWait(5000));
        // QProcess reports death by a signal as CrashExit.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(grandchild), 30000);
        QVERIFY(!child.killGroup());
    }

    void childDiesWhenTheThreadThatStartedItEnds()
    {
        // The kernel's parent-death signal, not our destructor: the object outlives the thread.
        ChildProcess* child = nullptr;
        QThread* owner = QThread::create([&child, main = QThread::currentThread()] {
            child = new ChildProcess;
            child->start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
            child->waitForStarted(-1);
            // An object can only be pushed to another thread from the one it lives in, so this is
            // done here, before the thread ends.
            child->moveToThread(main);
        });
        owner->start();
        QVERIFY(owner->wait(60000));
        delete owner;
        QVERIFY(child);
        const qint64 pid = child->processId();
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 30000);
        // The polling above runs the event loop, so QProcess may already have noticed the exit;
        // waitForFinished() then returns false and the state decides.
        QVERIFY(child->waitForFinished(-1) || child->state() == QProcess::NotRunning);
        delete child;
    }

    void ordinaryExitIsUntouched()
    {
        ChildProcess child;
        child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")});
        QVERIFY(child.waitForFinished(-1));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_ChildProcess)
#include "tst_ChildProcess.moc"

#pragma once

#include <QProcess>

// A helper program run as a child that cannot outlive its owner: it leads a process group of
// its own, the kernel kills it when the thread that started it ends (PR_SET_PDEATHSIG), and the
// whole group (the child and anything it started) is killed when this object is destroyed while
// the child still runs. Everything else is QProcess.
class ChildProcess : public QProcess
{
    Q_OBJECT
public:
    explicit ChildProcess(QObject* parent = nullptr);
    ~ChildProcess() override;

    // SIGKILL to the child's whole process group; false when no child runs.
    bool killGroup();

    // Kills the group and waits up to `waitMs` for the child to be reaped; true when it ended.
    bool killGroupAndWait(int waitMs);

protected:
    void setupChildProcess() override;

private:
    qint64 m_ownerPid = 0;
};

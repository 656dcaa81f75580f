#pragma once

#include <QPointer>
#include <QWidget>

namespace KestrilonNext {

// Sets a busy flag of the window for one scope and clears it on the way out (return or
// exception), only while the window still lives.
class WorkspaceBusyFlag
{
public:
    WorkspaceBusyFlag(QWidget *owner, bool &flag) : m_owner(owner), m_flag(flag) { m_flag = true; }
    ~WorkspaceBusyFlag()
    {
        if (m_owner)
            m_flag = false;
    }
    WorkspaceBusyFlag(const WorkspaceBusyFlag &) = delete;
    WorkspaceBusyFlag &operator=(const WorkspaceBusyFlag &) = delete;

private:
    QPointer<QWidget> m_owner;
    bool &m_flag;
};

}

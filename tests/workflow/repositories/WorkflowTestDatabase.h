#pragma once

#include <QString>
#include <QTemporaryDir>

// A workflow database in a temporary folder, brought up to date by the real embedded
// migration scripts. The scripts run once per test program into a template file; each
// instance starts from a fresh copy of it.
class WorkflowTestDatabase
{
public:
    WorkflowTestDatabase();

    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString folder() const { return m_dir.path(); }
    // Why the template could not be built (empty when valid).
    static QString setupError();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

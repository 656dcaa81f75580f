#pragma once

#include <QString>
#include <QStringList>

// The staff editor's draft as the discard check compares it: display and login name as typed,
// then "1"/"0" for Active, Examiner, Reviewer, Supervisor and Admin.
struct StaffDraft
{
    QString displayName;
    QString loginName;
    bool active = true;
    bool examiner = false;
    bool reviewer = false;
    bool supervisor = false;
    bool admin = false;
};

QStringList staffSnapshot(const StaffDraft &draft);

// Dirty when the snapshot differs from the baseline (also in length: an emptied baseline marks
// an unsaved copy) or a password has been typed.
bool isStaffDraftDirty(const QStringList &baseline, const StaffDraft &draft, const QString &typedPassword);

// The four role codes in the order the editor shows and saves them, and their labels.
const QStringList &staffRoleCodes();
// Translated label of a role code; any other code as stored.
QString staffRoleLabel(const QString &code);

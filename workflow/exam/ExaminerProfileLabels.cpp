/*
 * Supplies the profile field labels as one list, translated anew on each call.
 */
#include "workflow/exam/ExaminerProfileLabels.h"

#include "evidence/InterfaceText.h"

QStringList examinerProfileFieldLabel()
{
    // Labels are matched to fields by position alone, so an inserted, removed or moved entry must
    // be mirrored in the key list.
    return {trInterface("Professional name"),       trInterface("Professional title"),
            trInterface("Organization Name"),       trInterface("Declared training"),
            trInterface("Declared credentials"),    trInterface("Credential sources"),
            trInterface("Declared practice scope"), trInterface("Working languages"),
            trInterface("Declared experience"),     trInterface("Professional contact details"),
            trInterface("Declared validity date (YYYY-MM-DD)")};
}

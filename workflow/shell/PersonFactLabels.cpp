/*
 * Supplies the fixed label lists for a person's facts and their statuses, translated anew on each
 * call. A label is tied to its fact or status by position alone, so entries must not be reordered.
 */
#include "workflow/shell/PersonFactLabels.h"

#include "evidence/InterfaceText.h"

QStringList personFactLabel()
{
    return {trInterface("Preferred name"),     trInterface("Legal name"),
            trInterface("Date of birth"),      trInterface("Birth precision"),
            trInterface("Self-described gender"), trInterface("Pronouns"),
            trInterface("Preferred language"), trInterface("Other languages"),
            trInterface("Comprehension needs"), trInterface("Interpreter needs"),
            trInterface("Accessibility needs"), trInterface("Phone"),
            trInterface("Email"),              trInterface("Residence"),
            trInterface("Occupation"),         trInterface("Education"),
            trInterface("Relevant background")};
}

// Position is the status: index 0 is "Not asked" and index 3 "Declined".
QStringList personFactStatusLabel()
{
    return {trInterface("Not asked"),      trInterface("Reported by source"),
            trInterface("Unknown"),        trInterface("Declined"),
            trInterface("Not applicable"), trInterface("Disputed")};
}

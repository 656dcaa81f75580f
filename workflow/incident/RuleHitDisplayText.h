#pragma once

#include "workflow/service/GovernanceRules.h"
#include "workflow/service/GovernanceSummary.h"

#include <QString>

// The governance rules and the guidance builder speak English. These show one of their texts
// translated only when it is exactly a built-in text of its work area (matched by area, entity,
// code or title, and wording); anything else, a changed wording or a text met under another
// area included, is shown as it came.

// The hit's message, translated when it is a known message of its area and entity.
QString ruleHitDisplayText(const RuleHit &hit);
// Title + ": " + text; both translated only when the pair is a known guidance of its area.
QString guidanceItemDisplayText(const GuidanceItem &item);

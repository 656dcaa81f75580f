#pragma once

// What the incidents list needs of one incident's issues and question sets, counted over the
// same rows its workspace lists (at most the repositories' row limits, in their order).
struct IncidentReadinessFacts
{
    int issueCount = 0;
    bool primaryIssue = false;
    int questionSetCount = 0;
    bool approvedSet = false;
    bool reviewedSet = false;
};

#pragma once

#include "workflow/service/WorkflowService.h"

#include <QString>
#include <QVector>

// One examined incident, scripted through the service as an office would work it: three
// credentialed users, an incident with one examinee and one issue, an approved set of ten
// questions with its pretest review, suitability, consent, plan, an exam whose identity is
// frozen, a classic session of three charts of raw packets (time = row index) with pulse
// rows, the 30 asks captured through the service, chart scores, a machine run, one window
// correction and one exclusion with the reviewed run, and a finding drafted by the examiner
// and then finalized (revision 2). The service is left signed in as the examiner.
namespace ExamFixture {

// Users of the fixture; all share kPassword.
extern const char kPassword[];
extern const char kExaminer[];   // "exa", examiner
extern const char kReviewer[];   // "rev", reviewer
extern const char kAdmin[];      // "boss", admin, supervisor and reviewer

struct Options
{
    // Raw packet rows per chart (three charts); the analytics benchmark asks for 50,000.
    int rowsPerChart = 1200;
    // Stop before the finding and the runs: an exam with its recording only.
    bool withRuns = true;
    bool withFinding = true;
};

struct Exam
{
    int incidentId = 0;
    int examineeId = 0;
    int issueId = 0;
    int questionSetId = 0;
    int examId = 0;
    int sessionId = 0;
    int findingId = 0;
    int examinerUserId = 0;
    int reviewerUserId = 0;
    int adminUserId = 0;
    QVector<int> questionIds;      // the ten questions in set order
    QVector<int> chartIds;         // exam_charts ids, charts 1 to 3
    QVector<int> chartStarts;      // first row index of each chart
    int rawRows = 0;               // all charts together
    QVector<int> askedPackages;    // the 30 asks in order
};

// Seeds the migrated workflow database at the service's path. Empty on success, else what
// failed.
QString seed(WorkflowService &service, Exam &out, const Options &options = Options());

// Signs out and in again as one of the fixture's users.
bool signIn(WorkflowService &service, const char *login);

}

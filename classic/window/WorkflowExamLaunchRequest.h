#pragma once

#include <QString>

// What the office workflow hands the examination window to start a recording for one of its
// exams. Only values pass; the window keeps a copy for the session it starts.
struct WorkflowExamLaunchRequest {
    int exam_id = 0;
    int incident_id = 0;
    int case_person_id = 0;
    int issue_id = 0;
    int question_set_id = 0; // the workflow question set
    int version_no = 0;      // kept, not used by the window
    QString exam_row_state;  // the exam as the office read it; the link refuses it once changed
    QString case_number;     // shown in the window title
    QString incident_title;
    QString person_label;    // the examinee's display name
};

// What the window keeps of each workflow question of a launched exam: the fields its captured
// ask and answer events carry.
struct WorkflowQuestionRef {
    int question_id = 0;
    int sequence_no = 0;
    QString question_type;
};

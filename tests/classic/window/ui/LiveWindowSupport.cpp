#include "LiveWindowSupport.h"

#include "tests/workflow/service/WorkspaceFixture.h"

#include <QDialog>
#include <QPushButton>
#include <QTableWidget>

DeviceEngine::Timing quickDeviceTiming()
{
    DeviceEngine::Timing t;
    t.serialSettleMs = 50;
    t.firstPacketWaitMs = 3000;
    t.minAttemptIntervalMs = 100;
    return t;
}

bool pickFirstExamineeAndSet(QDialog& dialog)
{
    auto* customers = dialog.findChild<QTableWidget*>(QStringLiteral("usersTable"));
    auto* sets = dialog.findChild<QTableWidget*>(QStringLiteral("questionsTable"));
    if (!customers || !sets)
        return false;
    if (customers->rowCount() > 0 && sets->rowCount() > 0) {
        customers->setCurrentCell(0, 0);
        sets->setCurrentCell(0, 0);
        if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton")))
            ok->click();
    }
    return true;
}

WorkflowExamLaunchRequest seededLaunchRequest(const WorkspaceFixture::FullIncident& incident,
                                              const QString& examRowState)
{
    WorkflowExamLaunchRequest r;
    r.exam_id = incident.examId;
    r.incident_id = incident.incidentId;
    r.case_person_id = incident.examineeId;
    r.issue_id = incident.issueId;
    r.question_set_id = incident.questionSetId;
    r.version_no = 1;
    r.person_label = QStringLiteral("Dana Levi");
    r.exam_row_state = examRowState;
    return r;
}

ClassicWindowInputs liveWindowInputs(DeviceEngine* engine, SaverEngine* saver, HrvEngine* hrv, ClassicDatabase* db,
                                     const QString& sessions, AskUser* ask, DialogRunner* dialogs)
{
    ClassicWindowInputs inputs;
    inputs.deviceEngine = engine;
    inputs.saver = saver;
    inputs.hrvEngine = hrv;
    inputs.classicDb = db;
    inputs.localPort = 0;
    inputs.sessionsFolder = sessions;
    inputs.ask = ask;
    inputs.dialogs = dialogs;
    return inputs;
}

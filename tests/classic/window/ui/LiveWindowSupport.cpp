/*
 * Stands in for the surroundings of the examination window in its tests: it builds the window's
 * inputs and launch request, answers the start dialog and plays a second program that locks the
 * database. The builders only fill structures and keep pointers they do not own, so the caller
 * must keep the engines and the database alive. The lock runs on a thread of its own, which polls
 * the exam's status and shares two atomic flags with the test.
 */
#include "LiveWindowSupport.h"

#include "tests/workflow/service/WorkspaceFixture.h"

#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>

#include <sqlite3.h>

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
    // False means that this is some other dialog. With an empty list the answer is still true,
    // although OK was not pressed.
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

LockOnceCompleted::LockOnceCompleted(const QString& databasePath, int examId, int holdMs)
{
    const QByteArray path = QFile::encodeName(databasePath);
    // The thread gets its own copies of the path and numbers, since the caller's may be gone
    // before it runs.
    m_thread = std::thread([this, path, examId, holdMs] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 120000);
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(db, "SELECT exam_status='completed' FROM kestrilon_exams WHERE exam_id=?1", -1, &read,
                           nullptr);
        sqlite3_bind_int(read, 1, examId);
        bool completed = false;
        while (!completed && !m_release) {
            completed = sqlite3_step(read) == SQLITE_ROW && sqlite3_column_int(read, 0) == 1;
            // The reset ends the read, so the next step sees newly committed data.
            sqlite3_reset(read);
            if (!completed)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sqlite3_finalize(read);
        // BEGIN IMMEDIATE takes the write lock without changing a row, waiting up to 120 seconds
        // for another writer.
        if (completed && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            m_held = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
            // A holdMs of 500 ends after half a second or on release; -1 ends only on release.
            while (!m_release && (holdMs < 0 || std::chrono::steady_clock::now() < until))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    });
}

LockOnceCompleted::~LockOnceCompleted()
{
    release();
}

void LockOnceCompleted::release()
{
    // Set before joining, or a lock held without limit would never end. A second call finds
    // nothing to join.
    m_release = true;
    if (m_thread.joinable())
        m_thread.join();
}

#pragma once
// What the examination window's tests give the window in place of the road's engines and boxes.

#include "acquisition/DeviceEngine.h"
#include "classic/AskUser.h"
#include "classic/window/ClassicWindowInputs.h"
#include "classic/window/WorkflowExamLaunchRequest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

class QDialog;

namespace WorkspaceFixture {
struct FullIncident;
}

// A pseudo-terminal device needs no settling and answers at once: short waits between attempts.
DeviceEngine::Timing quickDeviceTiming();

// Notes every text the window says or asks, answers No and chooses no folder.
class NotingAsk : public AskUser {
public:
    QStringList said;
    void warn(const QString& text) override { said << text; }
    void inform(const QString& text) override { said << text; }
    bool confirm(const QString& text) override
    {
        said << text;
        return false;
    }
    bool chooseFolder(const QString&, QString&) override { return false; }
};

// As NotingAsk, with a titled warning noted as "title: text" and confirm answered with `yes`,
// after `whileAsking` (when set) ran as if the examiner took their time over the open box.
class AnsweringAsk : public NotingAsk {
public:
    bool yes = false;
    std::function<void()> whileAsking;
    QStringList titles; // of the titled questions, in order
    bool confirmTitled(const QString& title, const QString& text, Answer defaultAnswer) override
    {
        titles << title;
        return NotingAsk::confirmTitled(title, text, defaultAnswer);
    }
    void warnTitled(const QString& title, const QString& text) override { said << title + QStringLiteral(": ") + text; }
    bool confirm(const QString& text) override
    {
        said << text;
        if (whileAsking)
            whileAsking();
        return yes;
    }
};

// The session start dialog: picks the first examinee and the first question set and presses OK
// when both lists hold one; false for any other dialog.
bool pickFirstExamineeAndSet(QDialog& dialog);

// The launch the office hands over for a seeded incident's exam (examinee "Dana Levi", version 1
// of the set), with the exam's row state as the office read it.
WorkflowExamLaunchRequest seededLaunchRequest(const WorkspaceFixture::FullIncident& incident,
                                              const QString& examRowState);

// Another program that takes the database's write lock as soon as it reads the exam completed,
// and holds it for holdMs (a negative holdMs: until released). Released and joined when it goes.
class LockOnceCompleted {
public:
    LockOnceCompleted(const QString& databasePath, int examId, int holdMs = -1);
    ~LockOnceCompleted();
    bool held() const { return m_held; }
    void release();

private:
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

// The inputs the road gives the window, without the office's port.
ClassicWindowInputs liveWindowInputs(DeviceEngine* engine, SaverEngine* saver, HrvEngine* hrv, ClassicDatabase* db,
                                     const QString& sessions, AskUser* ask = nullptr,
                                     DialogRunner* dialogs = nullptr);

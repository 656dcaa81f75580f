#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class AskUser;
class DialogRunner;
class QMainWindow;
class DeviceEngine;
class SaverEngine;
class HrvEngine;
class ClassicDatabase;
class WorkflowService;
class LogFile;

// What the start-up road lends the examination window; the window never deletes any of it.
struct ClassicWindowInputs {
    DeviceEngine* deviceEngine = nullptr;
    SaverEngine* saver = nullptr;
    HrvEngine* hrvEngine = nullptr;
    ClassicDatabase* classicDb = nullptr;
    WorkflowService* workflowService = nullptr; // null while the road runs without the workflow service
    quint16 localPort = 8080;
    QString sessionsFolder; // ends with '/'
    // How the window asks the user and runs its modal dialogs; the message boxes and exec when null.
    AskUser* ask = nullptr;
    DialogRunner* dialogs = nullptr;
    // MainLog.log of the data folder; nothing is logged when null.
    LogFile* mainLog = nullptr;
};

// Builds the examination window; the road owns what it answers. Tests hand the road their own.
using ClassicWindowFactory = std::function<std::unique_ptr<QMainWindow>(const ClassicWindowInputs&)>;

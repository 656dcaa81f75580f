#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QMainWindow;
class DeviceEngine;
class SaverEngine;
class HrvEngine;
class ClassicDatabase;
class WorkflowService;
class AskUser;
class DialogRunner;

// What the start-up road lends the examination window; the window never deletes any of it.
struct ClassicWindowInputs {
    DeviceEngine* deviceEngine = nullptr;
    SaverEngine* saver = nullptr;
    HrvEngine* hrvEngine = nullptr;
    ClassicDatabase* classicDb = nullptr;
    WorkflowService* workflowService = nullptr; // null while the road runs without the workflow service
    quint16 localPort = 8080;
    QString sessionsFolder; // ends with '/'
    AskUser* ask = nullptr;          // MessageBoxAskUser when null
    DialogRunner* dialogs = nullptr; // ExecDialogRunner when null
};

// Builds the examination window; the road owns what it answers. Tests hand the road their own.
using ClassicWindowFactory = std::function<std::unique_ptr<QMainWindow>(const ClassicWindowInputs&)>;

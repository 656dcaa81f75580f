#pragma once

#include "classic/window/ChartExportData.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class AskUser;
class DialogRunner;

// The chart image export command of the examination window: options dialog, bounded copy of the
// recorded data, the image worker on its own thread behind a modal progress dialog that cancels
// safely, and the outcome. GUI thread only; the window owns it.
class ChartImageExportCommand
{
public:
    struct Hooks
    {
        std::function<ChartExportSource()> source;       // called once per run
        std::function<void(const QString &, int)> status; // status bar text for milliseconds
        std::function<void(const QString &)> openFolder; // "Open folder"; empty: the desktop's
        std::function<QString()> startFolder;            // where the folder chooser opens
    };

    ChartImageExportCommand(QWidget *window, AskUser *ask, DialogRunner *dialogs, Hooks hooks);

    void run();
    bool busy() const { return m_busy; }

private:
    QPointer<QWidget> m_window;
    AskUser *m_ask;
    DialogRunner *m_dialogs;
    Hooks m_hooks;
    bool m_busy = false;
    std::shared_ptr<int> m_life = std::make_shared<int>(0); // expires with the command
};

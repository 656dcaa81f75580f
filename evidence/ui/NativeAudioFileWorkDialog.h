#pragma once

#include "evidence/NativeAudioFileWork.h"

class QWidget;

// The modal busy dialog in which the GUI thread waits for background file work: a busy
// indicator without percentage and a "Leave pending" button, window-modal over its parent.
class NativeAudioFileWorkDialog final : public NativeAudioFileWork::BusyWait
{
public:
    explicit NativeAudioFileWorkDialog(QWidget* parent);

    bool wait(const QString& label, const std::function<bool()>& finished,
              const std::function<void()>& leave) override;

private:
    QWidget* m_parent;
};

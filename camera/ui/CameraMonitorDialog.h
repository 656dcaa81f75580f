#pragma once

#include <QDialog>

#include <functional>

// A window that does not stay minimized and tells its owner after every close.
class CameraMonitorDialog : public QDialog
{
public:
    explicit CameraMonitorDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CameraMonitorDialog() override;

    // Runs after the base close handling of every close event.
    std::function<void()> closeHandler;
    // True from a close event until the next show.
    bool closing = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
};

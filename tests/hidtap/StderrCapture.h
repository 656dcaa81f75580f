#pragma once

#include <QByteArray>

// Catches what this process writes to standard error (file descriptor 2) until finish().
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    bool active() const { return saved_ >= 0; }
    QByteArray finish();

private:
    int saved_ = -1;
    int file_ = -1;
};

#pragma once

#include <QDialog>

// An empty dialog kept beside the splash; nothing opens it.
class StartMedia : public QDialog
{
    Q_OBJECT
public:
    StartMedia(const char* first, const char* second, const char* third, QWidget* parent = nullptr);
    ~StartMedia() override;
};

#pragma once

#include <QLabel>

// Paints its picture scaled to fit, centred on black.
class CameraPreview : public QLabel
{
public:
    explicit CameraPreview(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

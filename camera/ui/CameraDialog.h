#pragma once

#include <QDialog>

class QGraphicsScene;
class QGraphicsView;

// The "3D Camera" window: one graphics view showing the face-tracking renderer.
class CameraDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CameraDialog(QWidget* parent = nullptr);
    void setScene(QGraphicsScene* scene);
    QGraphicsView* view() const { return m_view; }

private:
    QGraphicsView* m_view = nullptr;
};

/*
 * Builds a dialog in which one graphics view fills the grid and shows whichever scene the caller
 * hands over.
 */
#include "camera/ui/CameraDialog.h"

#include <QCoreApplication>
#include <QGraphicsView>
#include <QGridLayout>

CameraDialog::CameraDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CameraDialog"));
    resize(400, 300);
    auto* layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout"));
    m_view = new QGraphicsView(this);
    m_view->setObjectName(QStringLiteral("graphicsView"));
    m_view->setEnabled(true);
    m_view->setMinimumSize(250, 0);
    m_view->setMaximumSize(16777215, 16777215);
    layout->addWidget(m_view, 0, 0);
    setWindowTitle(QCoreApplication::translate("CameraDialog", "3D Camera", "kestrilon-interface-1"));
}

void CameraDialog::setScene(QGraphicsScene* scene)
{
    // QGraphicsView does not take ownership of the scene, so deleting it stays the caller's job.
    m_view->setScene(scene);
}

/*
 * Builds an empty 734 x 616 dialog with a translated title; the three text parameters are unnamed
 * and have no effect.
 */
#include "app/ui/StartMedia.h"

#include <QCoreApplication>

StartMedia::StartMedia(const char*, const char*, const char*, QWidget* parent) : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("StartMedia"));
    resize(734, 616);
    setWindowTitle(QCoreApplication::translate("StartMedia", "Dialog", "kestrilon-interface-1"));
}

StartMedia::~StartMedia() = default;

#pragma once

#include "workflow/shell/ui/OfficeGuideDialog.h"

#include <QWidget>

class AskUser;

// The shell's "Management center": one large button per office guide topic that hands the
// topic's route to the callback, a "Help" button beside each that opens the guide at that
// topic, and one "Office guide" button. The page keeps no state of its own.
class ManagementCenterPage : public QWidget
{
public:
    // `ask` runs the guide (the program's runner when null).
    explicit ManagementCenterPage(ManagementRouteCallback callback, QWidget *parent = nullptr,
                                  AskUser *ask = nullptr);
};

/*
 * Keeps pointers to the widgets, layouts, tool bars and actions of one main window and declares
 * the calls that build and label them. The window's code reaches its controls through these
 * members, as the chart drawing does with mainGraphics and the smooth scrolling action. The struct
 * declares no destructor, so destroying it frees none of the objects it points at. The Qt widget
 * classes are only forward declared, so a source that calls into one must include that class's
 * header itself.
 */
#pragma once

#include <QIcon>
#include <QString>
#include <QVector>

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QGraphicsView;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QPushButton;
class QSlider;
class QStatusBar;
class QToolBar;
class QVBoxLayout;
class QWidget;

// The examination window's form "MainWindow", built in code: widgets, layouts, the 51
// actions and the tool bars, with the object names the window's slots are bound by.
struct MainWindowForm {
    QWidget* centralWidget = nullptr;
    QGridLayout* gridLayout = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* deviceModelLabel = nullptr;
    QComboBox* deviceModelComboBox = nullptr;
    QLabel* timerLabel = nullptr;
    QDoubleSpinBox* zoomSpinBox = nullptr;
    QSlider* zoomScrollBar = nullptr;
    QVBoxLayout* graphLayout = nullptr;
    QGraphicsView* mainGraphics = nullptr;
    QGraphicsView* hrvGraphics = nullptr;
    QGraphicsView* labelsView = nullptr;
    QGraphicsView* scrollGraphics = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QPushButton* scrollQuestionsLeft = nullptr;
    QGraphicsView* questionsView = nullptr;
    QPushButton* scrollQuestionsRight = nullptr;
    QPushButton* askButton = nullptr;
    QPushButton* yesButton = nullptr;
    QPushButton* noButton = nullptr;
    QToolBar* mainToolBar = nullptr;
    QStatusBar* statusBar = nullptr;
    QToolBar* signalsButtons = nullptr;
    QToolBar* cameraSignals = nullptr;

    // Unlike the pointers above, these have no initialiser: in a new form their values are
    // indeterminate, so none may be read or compared with null before the form is set up.
    QAction *actionStart_New_Session, *actionReview_Session, *actionUpdate_Questions_List, *actionUpdate_Customers,
        *actionFull_Screen, *actionExit, *actionPause, *actionStop, *actionDraw_IBI, *actionMixMode, *actionExport,
        *actionCamera, *actionBVP, *actionGSR, *actionTEMP, *actionPRESURE, *actionRESP, *actionRESP_2,
        *actionBPHEG, *actionHRV, *actionexport_from_DB, *actionImport_to_DB, *actionOnOff, *actionYaw,
        *actionPitch, *actionRoll, *actionHr, *actionSmile, *actionKiss, *actionMouth_open, *actionTongue_out,
        *actionPuff_right, *actionPuff_left, *actionBrow_raised_left, *actionBrow_raised_right,
        *actionBrow_lowered_left, *actionBrow_lowered_right, *actionEyes_closed_left, *actionEyes_closed_right,
        *actionEyes_turn_left, *actionEyes_turn_right, *actionEyes_up, *actionEyes_down, *actionAsk_questions,
        *actionPRESURE2, *actionPRESURE3, *actionRESISTANCE1, *actionRESISTANCE_2, *actionCO2,
        *actionActionSaveJpeg, *actionSmoothScrolliing;

    // Every action in creation order.
    QVector<QAction*> actions;

    void setupUi(QMainWindow* window);
    // The window is passed in again because the form keeps no pointer to it.
    void retranslateUi(QMainWindow* window);
    // A form icon of the program's resources (our own drawings).
    static QIcon formIcon(const QString& path);
};
